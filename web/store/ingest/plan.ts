// The plan of one group of snapshots: one read finds the stored rows of the
// whole group, then each snapshot that is newer than its stored copy adds its
// statements, in order, to the group's one batch. Nothing is written here
// until `storeGroup` sends that batch, in one transaction.

import { compareIsoTimes, type Clock } from "../../turn/time";
import type { BatchStatement, Database, SqlValue } from "../database";
import { fallbackViewerLogin, pullRequestNodeId, trimOrUndefined } from "../ids";
import { errorText } from "../values";
import { mapSnapshotToPullRequest, type MappedPullRequest } from "./domain-form";
import {
  AccountRows,
  accountProfileRows,
  boardItemRow,
  defaultBoardRow,
  localProfileRow,
  pullRequestRows,
  repositoryId,
  unresolvedPullRequestMessage,
  versionRow,
  type WriteContext,
} from "./rows";
import { snapshotHasFacts, type FullPullRequestSnapshot } from "./snapshot";

export interface IngestOptions {
  readonly viewerLogin?: string;
  /** The current time in milliseconds; Date.now. */
  readonly now?: Clock;
}

export interface IngestResult {
  readonly pullRequestId: string;
  /** Whether the snapshot was written; false for a stored copy that is newer or identical. */
  readonly isFreshEnough: boolean;
}

/**
 * What one transaction holds at most: more pull requests would keep the write
 * lock and the host's queue longer than a sync gains from it.
 */
export const ingestGroupLimits = { pullRequests: 25, payloadUnits: 1 << 20 } as const;

interface StoredRow {
  id: string;
  github_node_id: string;
  github_updated_at: string | null;
  raw_payload_json: string | null;
  repository_id: string;
  number: number;
}

/** One snapshot mapped, with what finds its stored row. */
export interface PreparedSnapshot {
  readonly snapshot: FullPullRequestSnapshot;
  readonly mapped: MappedPullRequest;
  readonly nodeId: string;
  readonly repository: string;
  readonly payload: string;
  readonly now: string;
}

export function prepareSnapshot(snapshot: FullPullRequestSnapshot, options: IngestOptions): PreparedSnapshot {
  const now = new Date((options.now ?? Date.now)()).toISOString();
  return {
    snapshot,
    mapped: mapSnapshotToPullRequest(snapshot, now),
    nodeId: pullRequestNodeId(snapshot),
    repository: repositoryId(snapshot.repository.full_name),
    payload: JSON.stringify(snapshot),
    now,
  };
}

/** The keys a stored row may be found under: node id, id, repository and number. */
export function rowKeys(prepared: PreparedSnapshot): string[] {
  return [
    `node:${prepared.nodeId}`,
    `id:${prepared.mapped.id}`,
    `number:${prepared.repository}#${prepared.mapped.number}`,
  ];
}

function matchesRow(prepared: PreparedSnapshot, row: StoredRow): boolean {
  return (
    row.github_node_id === prepared.nodeId ||
    row.id === prepared.mapped.id ||
    (row.repository_id === prepared.repository && Number(row.number) === prepared.mapped.number)
  );
}

/** The stored rows of a whole group, in one select. */
async function readStoredRows(database: Database, group: readonly PreparedSnapshot[]): Promise<StoredRow[]> {
  const values: SqlValue[] = [];
  const slot = (value: SqlValue) => {
    values.push(value);
    return `$${values.length}`;
  };
  const nodes = group.map((prepared) => slot(prepared.nodeId)).join(", ");
  const ids = group.map((prepared) => slot(prepared.mapped.id)).join(", ");
  const numbers = group
    .map((prepared) => `(repository_id = ${slot(prepared.repository)} and number = ${slot(prepared.mapped.number)})`)
    .join(" or ");
  return database.select<StoredRow>(
    `select id, github_node_id, github_updated_at, raw_payload_json, repository_id, number from pull_requests
where github_node_id in (${nodes}) or id in (${ids}) or ${numbers}`,
    values,
  );
}

/**
 * Where the pull request's row is: the row under its node id; else a stale row
 * that the ingest adopts (see adoptStaleRow in rows.ts); else the mapped id, for a new row.
 */
function resolveStoredId(rows: readonly StoredRow[], nodeId: string, mappedId: string): string {
  const byNode = rows.find((row) => row.github_node_id === nodeId);
  if (byNode) return byNode.id;
  return rows[0]?.id ?? mappedId;
}

/** The statements of one snapshot, none when the store holds a newer or identical copy. */
function planSnapshot(
  prepared: PreparedSnapshot,
  rows: readonly StoredRow[],
  options: IngestOptions,
): { result: IngestResult; statements: BatchStatement[] } {
  const { snapshot, mapped, nodeId, repository, payload, now } = prepared;
  const stored = rows.find((row) => row.github_node_id === nodeId);
  if (stored?.github_updated_at && compareIsoTimes(mapped.updatedAt, stored.github_updated_at) < 0) {
    return { result: { pullRequestId: stored.id, isFreshEnough: false }, statements: [] };
  }
  if (stored && stored.raw_payload_json === payload) {
    return { result: { pullRequestId: stored.id, isFreshEnough: false }, statements: [] };
  }

  const viewer = trimOrUndefined(options.viewerLogin) ?? fallbackViewerLogin;
  const hasFacts = snapshotHasFacts(snapshot);
  const context: WriteContext = {
    storedId: resolveStoredId(rows, nodeId, mapped.id),
    snapshot,
    mapped,
    nodeId,
    repository,
    now,
    hasFacts,
    accounts: new AccountRows(now),
  };
  const pullRequestId = context.storedId;
  const statements = [
    localProfileRow({ login: viewer, displayName: viewer, time: now }),
    defaultBoardRow(now),
    ...pullRequestRows(context),
    ...accountProfileRows(context),
    boardItemRow(pullRequestId, now),
    versionRow(pullRequestId, mapped, payload, hasFacts),
  ];
  return { result: { pullRequestId, isFreshEnough: true }, statements };
}

/** One group: its results in order, and every write of the group for one batch in one transaction. */
export interface PlannedGroup {
  readonly results: IngestResult[];
  readonly statements: BatchStatement[];
}

/** The group's one read, and its writes planned from what the read found. */
export async function planGroup(
  database: Database,
  group: readonly PreparedSnapshot[],
  options: IngestOptions,
): Promise<PlannedGroup> {
  const rows = await readStoredRows(database, group);
  const results: IngestResult[] = [];
  const statements: BatchStatement[] = [];
  for (const prepared of group) {
    const planned = planSnapshot(
      prepared,
      rows.filter((row) => matchesRow(prepared, row)),
      options,
    );
    results.push(planned.result);
    statements.push(...planned.statements);
  }
  return { results, statements };
}

/** Sends a planned group's batch; a failed check of its rows fails with the check's own sentence. */
export async function storeGroup(database: Database, planned: PlannedGroup): Promise<void> {
  if (planned.statements.length === 0) return;
  try {
    await database.batch(planned.statements);
  } catch (error) {
    if (errorText(error).endsWith(unresolvedPullRequestMessage)) {
      throw new Error(unresolvedPullRequestMessage, { cause: error });
    }
    throw error;
  }
}
