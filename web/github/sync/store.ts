// What one sync reads from and writes to the store besides the ingest: its
// run row, the stored versions of known pull requests, and the memberships of
// a filtered sync.

import type { Database } from "../../store/database";
import { defaultBoardId, stableId, syncRunSource } from "../../store/ids";
import { boardFilterFingerprint, type BoardSettings } from "../../store/read-models/scope";
import { writeSearchCut } from "../../store/settings/search-cut";
import { interruptedRunText } from "../../store/settings/sync-failure";

export interface SyncCounters {
  scannedPullRequests: number;
  ingestedPullRequests: number;
  ingestedReviews: number;
  ignoredPullRequests: number;
}

export function emptyCounters(): SyncCounters {
  return { scannedPullRequests: 0, ingestedPullRequests: 0, ingestedReviews: 0, ignoredPullRequests: 0 };
}

/** The "running" row a run starts with. */
export async function insertSyncRun(database: Database, runId: string, startedAt: string): Promise<void> {
  await database.execute(
    `insert into sync_runs (id, source, status, scanned_pull_requests, ingested_pull_requests, ingested_reviews,
  ignored_pull_requests, error, started_at, finished_at)
values ($1, $2, 'running', 0, 0, 0, 0, null, $3, null)`,
    [runId, syncRunSource, startedAt],
  );
}

/** Closes every run still "running" as failed and interrupted: none of them can finish any more. */
export async function closeInterruptedRuns(database: Database, finishedAt: string): Promise<void> {
  const running = await database.select<{ id: string }>("select id from sync_runs where status = 'running' limit 1");
  if (running.length === 0) return;
  await database.execute(
    `update sync_runs set status = 'failed', error = $1, finished_at = $2
where status = 'running'`,
    [interruptedRunText, finishedAt],
  );
}

export interface SyncRunOutcome {
  readonly status: "succeeded" | "failed";
  readonly counters: SyncCounters;
  readonly error: string | null;
  readonly finishedAt: string;
}

export async function finishSyncRun(database: Database, runId: string, outcome: SyncRunOutcome): Promise<void> {
  const { counters } = outcome;
  await database.execute(
    `update sync_runs set status = $2, scanned_pull_requests = $3, ingested_pull_requests = $4, ingested_reviews = $5,
  ignored_pull_requests = $6, error = $7, finished_at = $8
where id = $1`,
    [
      runId,
      outcome.status,
      counters.scannedPullRequests,
      counters.ingestedPullRequests,
      counters.ingestedReviews,
      counters.ignoredPullRequests,
      outcome.error,
      outcome.finishedAt,
    ],
  );
}

export interface KnownPullRequests {
  /** "<repository>#<number>" → stored `github_updated_at`, only where one is stored. */
  readonly versions: Record<string, string>;
  /** "<repository>#<number>" → pull request id. */
  readonly ids: Map<string, string>;
}

export function listingKey(repository: string, number: number): string {
  return `${repository}#${number}`;
}

export async function loadKnownPullRequests(database: Database): Promise<KnownPullRequests> {
  const rows = await database.select<{
    full_name: string;
    number: number;
    id: string;
    github_updated_at: string | null;
  }>(
    `select r.full_name, p.number, p.id, p.github_updated_at
from pull_requests p
join github_repositories r on r.id = p.repository_id`,
  );
  const versions: Record<string, string> = {};
  const ids = new Map<string, string>();
  for (const row of rows) {
    const key = listingKey(row.full_name, Number(row.number));
    ids.set(key, row.id);
    if (typeof row.github_updated_at === "string" && row.github_updated_at !== "")
      versions[key] = row.github_updated_at;
  }
  return { versions, ids };
}

/**
 * Replaces the filter's memberships with the run's pull requests, in listing
 * order, and records GitHub's count of matches when the listing could not
 * collect them all. Runs inside the ingest's pass of the write lock.
 */
export async function rewriteFilterMemberships(
  database: Database,
  settings: BoardSettings,
  filter: string,
  pullRequestIds: readonly string[],
  time: string,
  matchedCount?: number,
): Promise<void> {
  const trimmed = filter.trim();
  const fingerprint = boardFilterFingerprint(settings, trimmed);
  // One transaction: a reader between the delete and the inserts would find
  // the filter empty, and an open pull request "not found".
  const insert = `insert into board_filter_memberships
  (id, board_id, fingerprint, github_search_query, pull_request_id, sort_order, matched_at, created_at, updated_at)
values ($1, $2, $3, $4, $5, $6, $7, $7, $7)`;
  await database.batch([
    {
      query: "delete from board_filter_memberships where board_id = $1 and fingerprint = $2",
      values: [defaultBoardId, fingerprint],
    },
    ...pullRequestIds.map((pullRequestId, position) => ({
      query: insert,
      values: [
        stableId(`board-filter-membership:${fingerprint}:${pullRequestId}`),
        defaultBoardId,
        fingerprint,
        trimmed,
        pullRequestId,
        position,
        time,
      ],
    })),
  ]);
  await writeSearchCut(database, fingerprint, matchedCount, time);
}
