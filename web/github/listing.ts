// Which pull requests one sync looks at: the watched repositories themselves
// (repository mode) or the board filter run as a GitHub search (search mode).
// Each listed pull request becomes a full snapshot, or an unchanged entry when
// the store already holds its version.

import { z } from "zod";
import { compareIsoTimes, parseIsoTime, type Clock } from "../turn/time";
import { compileSchema } from "../edge/compiled-schema";
import type { GithubClient } from "./client";
import {
  buildSnapshot,
  completeRestPullRequest,
  fetchBatchedFacts,
  fetchPullRequestFacts,
  type BatchEntry,
  type PullRequestLookup,
} from "./facts";
import { maxBatchSize } from "./facts/documents";
import { iteratePages, mapWithConcurrency } from "./paging";
import {
  snapshotRepository,
  splitRepository,
  type PullRequestSnapshot,
  type SnapshotPullRequest,
  type UnchangedPullRequestEntry,
} from "../store/ingest/snapshot";

export const openCap = 200;
export const closedCap = 20;
export const closedLookbackDays = 30;
// The board reads at most 250 pull requests; the search collects as many.
export const searchCap = 250;
const repositoryParallelism = 4;
const pullRequestParallelism = 8;
const dayMs = 86_400_000;

export const issueQueryMessage =
  "Reviewer inbox search currently supports pull request queries only. Use is:pr or type:pr.";

/** "<repository>#<number>" → the stored `github_updated_at`. */
export type KnownPullRequestVersions = Readonly<Record<string, string>>;

// Each listed item is checked, and copied whole, on every sync.
export const restPullRequestItemSchema = z.looseObject({
  number: z.number().int(),
  updated_at: z.string().nullish(),
});
const restPullRequestItem = compileSchema(restPullRequestItemSchema);

export const searchItemSchema = z.looseObject({
  number: z.number().int(),
  repository_url: z.string().nullish(),
  updated_at: z.string().nullish(),
  pull_request: z.unknown().optional(),
});
const searchItem = compileSchema(searchItemSchema);

export const searchAnswerSchema = z.looseObject({
  total_count: z.number().int().nonnegative().nullish(),
  items: z.array(z.unknown()).nullish(),
});
const searchAnswer = compileSchema(searchAnswerSchema);
export const searchAnswerMessage = "GitHub answered the search without its list of results.";

function versionKey(repository: string, number: number): string {
  return `${repository}#${number}`;
}

/** Whether the listed time is not later than the stored one; a missing or unreadable time counts as changed. */
function isUnchanged(listed: string | null | undefined, known: string | undefined): boolean {
  if (known === undefined || parseIsoTime(listed) === undefined || parseIsoTime(known) === undefined) return false;
  return compareIsoTimes(listed, known) <= 0;
}

export interface RepositoryListOptions {
  readonly state: "open" | "closed" | "all";
  readonly sort?: string;
  readonly direction?: "asc" | "desc";
  readonly updatedSince?: string;
  readonly maxCount?: number;
}

/** GitHub's REST pull-request list items of one repository, without repeats, stopping early where it can. */
export async function listRepositoryPullRequests(
  client: GithubClient,
  owner: string,
  name: string,
  options: RepositoryListOptions,
): Promise<SnapshotPullRequest[]> {
  const seen = new Set<number>();
  const collected: SnapshotPullRequest[] = [];
  for await (const page of iteratePages(client, "GET /repos/{owner}/{repo}/pulls", {
    owner,
    repo: name,
    state: options.state,
    sort: options.sort ?? "updated",
    direction: options.direction ?? "desc",
    per_page: 100,
  })) {
    for (const raw of page) {
      const parsed = restPullRequestItem.safeParse(raw);
      if (!parsed.success) continue;
      const item = raw as SnapshotPullRequest;
      if (seen.has(item.number)) continue;
      if (
        options.updatedSince !== undefined &&
        parseIsoTime(item.updated_at) !== undefined &&
        compareIsoTimes(item.updated_at, options.updatedSince) < 0
      ) {
        return collected;
      }
      seen.add(item.number);
      collected.push(item);
      if (options.maxCount !== undefined && collected.length >= options.maxCount) return collected;
    }
  }
  return collected;
}

/** Open then closed; a repeated number keeps its first place and takes the content of a strictly later update. */
function mergeByNumber(lists: readonly SnapshotPullRequest[][]): SnapshotPullRequest[] {
  const merged: SnapshotPullRequest[] = [];
  const position = new Map<number, number>();
  for (const item of lists.flat()) {
    const at = position.get(item.number);
    if (at === undefined) {
      position.set(item.number, merged.length);
      merged.push(item);
    } else if (compareIsoTimes(item.updated_at, merged[at]?.updated_at) > 0) {
      merged[at] = item;
    }
  }
  return merged;
}

function withMergedFlag(item: SnapshotPullRequest): SnapshotPullRequest {
  return { ...item, merged: typeof item.merged === "boolean" ? item.merged : Boolean(item.merged_at) };
}

export interface ListByRepositoryOptions {
  readonly includeRecentClosed: boolean;
  readonly closedLookbackDays?: number;
  readonly maxPullRequests?: number;
  readonly knownPullRequestVersions?: KnownPullRequestVersions;
  /** The current time in milliseconds; the closed look-back counts from it. */
  readonly now?: Clock;
  /** Called with each snapshot of the result as soon as it and all before it are ready, in order. */
  readonly onSnapshot?: (snapshot: PullRequestSnapshot) => void;
}

/** Hands results on in input order as soon as each and all before it have arrived. */
function inOrder<T>(deliver: ((value: T) => void) | undefined) {
  const arrived = new Map<number, T>();
  let next = 0;
  return (index: number, value: T): T => {
    if (!deliver) return value;
    arrived.set(index, value);
    while (arrived.has(next)) {
      const ready = arrived.get(next) as T;
      arrived.delete(next);
      next += 1;
      deliver(ready);
    }
    return value;
  };
}

export async function listByRepository(
  client: GithubClient,
  repositories: readonly string[],
  options: ListByRepositoryOptions,
): Promise<PullRequestSnapshot[]> {
  const openLimit = options.maxPullRequests ?? openCap;
  const closedLimit = options.maxPullRequests ?? closedCap;
  const lookbackDays = options.closedLookbackDays ?? closedLookbackDays;
  const now = options.now ?? Date.now;
  const cutoff = new Date(now() - lookbackDays * dayMs).toISOString();
  const known = options.knownPullRequestVersions ?? {};
  const webBaseUrl = client.endpoints.webBaseUrl;

  const watched = repositories.flatMap((repository) => {
    const parts = splitRepository(repository);
    return parts ? [{ repository, ...parts }] : [];
  });

  const perRepository = await mapWithConcurrency(
    watched,
    repositoryParallelism,
    async ({ repository, owner, name }) => {
      const [open, closed] = await Promise.all([
        listRepositoryPullRequests(client, owner, name, {
          state: "open",
          sort: "created",
          direction: "asc",
          maxCount: openLimit,
        }),
        options.includeRecentClosed
          ? listRepositoryPullRequests(client, owner, name, {
              state: "closed",
              sort: "updated",
              direction: "desc",
              updatedSince: cutoff,
              maxCount: closedLimit,
            })
          : Promise.resolve([]),
      ]);
      return mergeByNumber([open, closed]).map((item) => ({ repository, owner, name, item }));
    },
  );

  const ready = inOrder(options.onSnapshot);
  return mapWithConcurrency(
    perRepository.flat(),
    pullRequestParallelism,
    async ({ repository, owner, name, item }, index) => {
      if (isUnchanged(item.updated_at, known[versionKey(repository, item.number)])) {
        const entry: UnchangedPullRequestEntry = {
          repository: snapshotRepository(repository, webBaseUrl),
          pull_request: withMergedFlag(item),
          unchanged: true,
        };
        return ready(index, entry);
      }
      const facts = await fetchPullRequestFacts(client, owner, name, item.number);
      return ready(
        index,
        buildSnapshot(repository, webBaseUrl, completeRestPullRequest(item, facts.size), facts, true),
      );
    },
  );
}

/** The board filter as a GitHub search text for pull requests of the watched repositories. */
export function buildSearchQuery(query: string, repositories: readonly string[]): string {
  const trimmed = query.trim();
  if (/\b(?:is|type):issue\b/i.test(trimmed)) throw new Error(issueQueryMessage);
  const parts = [trimmed];
  if (!/\b(?:is|type):(?:pr|pull-request)\b/i.test(trimmed)) parts.push("is:pr");
  if (!/\b(?:repo|org|user):/i.test(trimmed)) {
    if (repositories.length === 1) parts.push(`repo:${repositories[0]}`);
    else if (repositories.length > 1)
      parts.push(`(${repositories.map((repository) => `repo:${repository}`).join(" OR ")})`);
  }
  return parts.filter((part) => part.length > 0).join(" ");
}

export interface SearchItems {
  readonly items: unknown[];
  /** GitHub's count of every matching item, when it said one; past the collected items when the cap cut them. */
  readonly totalCount?: number;
}

/** Search items, newest update first, at most `cap`, in pages of up to 100. */
export async function searchIssueItems(client: GithubClient, searchText: string, cap: number): Promise<SearchItems> {
  const perPage = Math.min(cap, 100);
  const items: unknown[] = [];
  let totalCount: number | undefined;
  const collected = () => (totalCount === undefined ? { items } : { items, totalCount });
  if (perPage <= 0) return collected();
  for (let page = 1; ; page += 1) {
    const response = await client.request("GET /search/issues", {
      q: searchText,
      sort: "updated",
      order: "desc",
      advanced_search: "true",
      per_page: perPage,
      page,
    });
    const parsed = searchAnswer.safeParse(response.data);
    // Read as "no results", an answer without its items would empty the filter's board.
    if (!parsed.success || !parsed.data.items) throw new Error(searchAnswerMessage);
    totalCount = parsed.data.total_count ?? totalCount;
    const pageItems = parsed.data.items;
    for (const item of pageItems) {
      items.push(item);
      if (items.length >= cap) return collected();
    }
    if (pageItems.length < perPage) return collected();
  }
}

const repositoryUrlPattern = /\/repos\/([^/]+)\/([^/]+)$/;

function repositoryOfItem(repositoryUrl: string | null | undefined): string | undefined {
  const match = repositoryUrlPattern.exec(repositoryUrl ?? "");
  return match ? `${match[1]}/${match[2]}` : undefined;
}

export interface ListBySearchOptions {
  readonly maxPullRequests?: number;
  readonly knownPullRequestVersions?: KnownPullRequestVersions;
  /** Called when GitHub matched more items than the cap let the search collect, with GitHub's count. */
  readonly onSearchCut?: (matchedCount: number) => void;
}

export async function listBySearch(
  client: GithubClient,
  repositories: readonly string[],
  query: string,
  options: ListBySearchOptions = {},
): Promise<PullRequestSnapshot[]> {
  const cap = options.maxPullRequests ?? searchCap;
  const searchText = buildSearchQuery(query, repositories);
  const { items, totalCount } = await searchIssueItems(client, searchText, cap);
  if (totalCount !== undefined && items.length >= cap && totalCount > items.length) options.onSearchCut?.(totalCount);
  const watched = new Set(repositories.map((repository) => repository.toLowerCase()));
  const known = options.knownPullRequestVersions ?? {};
  const webBaseUrl = client.endpoints.webBaseUrl;

  const lookups: PullRequestLookup[] = [];
  const lookupKeys = new Set<string>();
  const listedVersions = new Map<string, string>();
  for (const raw of items) {
    const parsed = searchItem.safeParse(raw);
    if (!parsed.success) continue;
    const item = parsed.data;
    const repository = repositoryOfItem(item.repository_url);
    if (!repository || !watched.has(repository.toLowerCase())) continue;
    const key = versionKey(repository, item.number);
    if (item.updated_at) listedVersions.set(key, item.updated_at);
    if (item.pull_request === undefined || item.pull_request === null || lookupKeys.has(key)) continue;
    lookupKeys.add(key);
    lookups.push({ repository, number: item.number });
  }

  const results: (PullRequestSnapshot | undefined)[] = new Array(lookups.length);
  const queue: BatchEntry[] = [];
  lookups.forEach((lookup, index) => {
    const key = versionKey(lookup.repository, lookup.number);
    const listed = listedVersions.get(key);
    if (listed !== undefined && isUnchanged(listed, known[key])) {
      results[index] = {
        repository: snapshotRepository(lookup.repository, webBaseUrl),
        pull_request: { number: lookup.number, updated_at: listed },
        unchanged: true,
      };
    } else {
      queue.push({ lookup, index });
    }
  });

  const groups: BatchEntry[][] = [];
  for (let start = 0; start < queue.length; start += maxBatchSize)
    groups.push(queue.slice(start, start + maxBatchSize));
  const fetched = await mapWithConcurrency(groups, pullRequestParallelism, (group) => fetchBatchedFacts(client, group));
  for (const { index, snapshot } of fetched.flat()) results[index] = snapshot;

  return results.filter((snapshot): snapshot is PullRequestSnapshot => snapshot !== undefined);
}
