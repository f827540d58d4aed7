// The pipelined queue of an ingest: snapshots gather into groups (see
// `ingestGroupLimits`) as they are handed on, and each group is read and
// planned while the batch of the one before is being stored.

import type { Database } from "../database";
import {
  ingestGroupLimits,
  planGroup,
  prepareSnapshot,
  rowKeys,
  storeGroup,
  type IngestOptions,
  type IngestResult,
  type PlannedGroup,
  type PreparedSnapshot,
} from "./plan";
import type { FullPullRequestSnapshot } from "./snapshot";

export interface IngestGroupOptions extends IngestOptions {
  /** Called after each group is stored, with its results in order. */
  readonly onStored?: (results: readonly IngestResult[]) => void;
}

/**
 * Snapshots stored as they are handed on, group by group, in order. A group's
 * read and plan overlap the batch of the group before: the database runs its
 * statements in the order they were sent, so the read, sent behind that
 * batch, sees its rows; the group's own batch is sent only once the one
 * before has been stored, so a failure stops every group after it.
 */
export interface IngestQueue {
  /**
   * Groups and plans the snapshots; resolves once the batch of their last
   * group has been sent. `onStored` gets each group's results once stored.
   * Rejects with the failure of any batch before, or of its own reads.
   */
  add(
    snapshots: readonly FullPullRequestSnapshot[],
    onStored?: (results: readonly IngestResult[]) => void,
  ): Promise<void>;
  /** Runs `step` once everything added so far has been stored. */
  after(step: () => void): void;
  /** Whether a batch is still being stored. */
  busy(): boolean;
  /** Settles when the batch in flight does (at once when none is): never rejects. */
  idle(): Promise<void>;
  /** Resolves once everything added has been stored; rejects with the first failure. */
  drain(): Promise<void>;
}

export function createIngestQueue(database: Database, options: IngestOptions = {}): IngestQueue {
  let writing: Promise<void> = Promise.resolve();
  let pending = 0;
  const chain = (next: Promise<void>) => {
    pending += 1;
    writing = next.finally(() => {
      pending -= 1;
    });
    // The failure is raised to whoever waits next; left alone it is no unhandled rejection.
    writing.catch(() => undefined);
  };
  const send = async (group: readonly PreparedSnapshot[], onStored?: (results: readonly IngestResult[]) => void) => {
    let planned: PlannedGroup;
    try {
      planned = await planGroup(database, group, options);
    } catch (error) {
      // A batch still in flight ends first; its failure, sent earlier, wins.
      await writing;
      throw error;
    }
    await writing;
    chain(storeGroup(database, planned).then(() => onStored?.(planned.results)));
  };
  return {
    async add(snapshots, onStored) {
      let group: PreparedSnapshot[] = [];
      let keys = new Set<string>();
      let units = 0;
      const flush = async () => {
        if (group.length === 0) return;
        const taken = group;
        group = [];
        keys = new Set();
        units = 0;
        await send(taken, onStored);
      };
      for (const snapshot of snapshots) {
        const prepared = prepareSnapshot(snapshot, options);
        const ownKeys = rowKeys(prepared);
        if (
          group.length >= ingestGroupLimits.pullRequests ||
          (group.length > 0 && units + prepared.payload.length > ingestGroupLimits.payloadUnits) ||
          ownKeys.some((key) => keys.has(key))
        ) {
          await flush();
        }
        group.push(prepared);
        for (const key of ownKeys) keys.add(key);
        units += prepared.payload.length;
      }
      await flush();
    },
    after(step) {
      chain(writing.then(step));
    },
    busy: () => pending > 0,
    idle: () =>
      writing.then(
        () => undefined,
        () => undefined,
      ),
    drain: () => writing,
  };
}

/**
 * Writes the snapshots, in order, each unless the store holds a newer or
 * identical copy. Called inside the sync's pass of the write lock. The
 * snapshots go in groups (see ingestGroupLimits), each one read and one batch:
 * a group is stored whole or not at all, and a failure leaves every pull
 * request of its group as it was, for the next sync to fetch again. A snapshot
 * that would meet the stored row of one before it in the group starts a new
 * group, so that its read sees what the one before wrote. A snapshot without
 * facts (their fetch failed) updates what GitHub's pull-request object says
 * but keeps the stored facts and leaves the stored version as it was, so that
 * the next sync fetches the facts again.
 */
export async function ingestSnapshots(
  database: Database,
  snapshots: readonly FullPullRequestSnapshot[],
  options: IngestGroupOptions = {},
): Promise<IngestResult[]> {
  const results: IngestResult[] = [];
  const queue = createIngestQueue(database, options);
  await queue.add(snapshots, (stored) => {
    results.push(...stored);
    options.onStored?.(stored);
  });
  await queue.drain();
  return results;
}

/** Writes one snapshot unless the store holds a newer or identical copy: one read, one batch. */
export async function ingestSnapshot(
  database: Database,
  snapshot: FullPullRequestSnapshot,
  options: IngestOptions = {},
): Promise<IngestResult> {
  const [result] = await ingestSnapshots(database, [snapshot], options);
  return result as IngestResult;
}
