// Repository mode lists only the open and recently closed pull requests, so a
// stored pull request that was closed or merged long ago would stay open in
// the store for ever. Each stored open one that the listing left out is
// fetched on its own to learn its current state.

import type { Database } from "../../store/database";
import { errorText } from "../../store/values";
import { compareIsoTimes } from "../../turn/time";
import { mapWithConcurrency } from "../paging";
import type { FullPullRequestSnapshot, PullRequestSnapshot } from "../../store/ingest/snapshot";
import type { PullRequestSource } from "../source";
import { listingKey } from "./store";

const refreshParallelism = 8;

const networkLikePattern = /timed out|timeout|aborted|failed to fetch|load failed|network/i;

/** Whether a failure reads like a lost or slow connection rather than an answer of GitHub's. */
export function isNetworkLikeError(error: unknown): boolean {
  return networkLikePattern.test(errorText(error));
}

interface StoredOpenPullRequest {
  full_name: string;
  number: number;
  github_updated_at: string | null;
}

export interface RefreshOptions {
  /** Where a skipped refresh is reported; console.warn. */
  readonly warn?: (...parts: unknown[]) => void;
}

/**
 * Full snapshots (review bodies kept) of the stored open pull requests that
 * `listing` does not hold, most recently updated first. A repository no longer
 * watched, a pull request GitHub no longer knows, or a network-like failure
 * gives nothing; any other failure fails the refresh.
 */
export async function refreshKnownOpenPullRequests(
  database: Database,
  source: PullRequestSource,
  listing: readonly PullRequestSnapshot[],
  options: RefreshOptions = {},
): Promise<FullPullRequestSnapshot[]> {
  const warn = options.warn ?? ((...parts: unknown[]) => console.warn(...parts));
  const listed = new Set(
    listing.map((snapshot) => listingKey(snapshot.repository.full_name, snapshot.pull_request.number)),
  );
  const rows = await database.select<StoredOpenPullRequest>(
    `select r.full_name, p.number, p.github_updated_at
from pull_requests p
join github_repositories r on r.id = p.repository_id
where p.state = 'open'
order by p.github_updated_at desc, p.id asc`,
  );
  // Ordered by instant, not by text: stored times need not all share one form.
  const missing = rows
    .map((row) => ({ ...row, number: Number(row.number) }))
    .filter((row) => !listed.has(listingKey(row.full_name, row.number)))
    .sort((a, b) => compareIsoTimes(b.github_updated_at, a.github_updated_at));

  const fetched = await mapWithConcurrency(missing, refreshParallelism, async (row) => {
    try {
      return await source.getPullRequest({ repository: row.full_name, number: row.number });
    } catch (error) {
      if (!isNetworkLikeError(error)) throw error;
      warn(`Skipping refresh for known pull request ${row.full_name}#${row.number}:`, error);
      return undefined;
    }
  });
  return fetched.filter((snapshot): snapshot is FullPullRequestSnapshot => snapshot !== undefined);
}
