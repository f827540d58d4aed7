// Fetching the facts of pull requests, one at a time or up to eight in one
// query, and building their snapshots.

import type { z } from "zod";
import { RateLimitUsedUpError, type GithubClient } from "../client";
import { mapWithConcurrency } from "../paging";
import {
  snapshotRepository,
  splitRepository,
  type FullPullRequestSnapshot,
  type SnapshotPullRequest,
  type SnapshotReview,
  type SnapshotThread,
} from "../../store/ingest/snapshot";
import { batchAlias, batchedFactsDocument, maxBatchSize, reviewThreadsDocument } from "./documents";
import { errorText } from "../../store/values";
import {
  mapFactsNode,
  mapFactsNodeInDetail,
  present,
  type DetailedFactsNode,
  type FactsSize,
  type FetchedFacts,
} from "./snapshot-parts";
import { listAllReviews, listIssueComments, restObject } from "./rest";
import { graphqlAnswerCheck, graphqlAnswerSchema, graphqlErrorSchema } from "./schema";

export interface PullRequestLookup {
  readonly repository: string;
  readonly number: number;
}

const maxThreadPages = 40;
const individualParallelism = 8;
const batchablePart = /^[A-Za-z0-9._/-]+$/;

// The snapshots built without their facts, with why: the ingest keeps what
// it stored before for them, and the sync says they were not refreshed.
const factsFailures = new WeakMap<object, unknown>();

/** Why the facts of this snapshot could not be fetched; undefined when they were. */
export function factsFailureOf(snapshot: object): unknown {
  return factsFailures.get(snapshot);
}

/**
 * The facts of one pull request. A failure gives the record with only its
 * `failure`, and the caller keeps what it stored before; only a rate limit
 * that lasts longer than the client waits fails, as it fails the whole sync.
 */
export async function fetchPullRequestFacts(
  client: GithubClient,
  owner: string,
  name: string,
  number: number,
): Promise<FetchedFacts> {
  try {
    let cursor: string | null = null;
    let first: DetailedFactsNode | undefined;
    const threads: SnapshotThread[] = [];
    for (let page = 0; page < maxThreadPages; page += 1) {
      const response = await client.request("POST /graphql", {
        query: reviewThreadsDocument,
        variables: { owner, name, number, cursor },
      });
      const answer = graphqlAnswerCheck.safeParse(response.data);
      if (!answer.success || !answer.data.data) throw new Error("GitHub answered the facts query without data.");
      const repository = answer.data.data.repository as { pullRequest?: unknown } | null | undefined;
      const node = repository?.pullRequest;
      if (!present(node)) {
        console.warn(`GitHub returned no pull request for ${owner}/${name}#${number}.`);
        return {};
      }
      const mapped = mapFactsNodeInDetail(node);
      if (!mapped) throw new Error("GitHub answered the facts query in a form it does not document.");
      first ??= mapped;
      threads.push(...(mapped.facts.reviewThreads ?? []));
      if (mapped.nextThreadCursor === undefined) break;
      cursor = mapped.nextThreadCursor;
    }
    if (!first) return {};
    const reviews = first.reviewsHaveMore ? await listAllReviews(client, owner, name, number) : first.facts.reviews;
    const issueComments = first.commentsHaveMore
      ? await listIssueComments(client, owner, name, number)
      : first.facts.issueComments;
    return { ...first.facts, reviewThreads: threads, reviews, issueComments };
  } catch (error) {
    if (error instanceof RateLimitUsedUpError) throw error;
    console.warn(
      `Could not fetch the facts of ${owner}/${name}#${number}; what is stored for it is kept:`,
      errorText(error),
    );
    return { failure: error };
  }
}

function withoutBody(review: SnapshotReview): SnapshotReview {
  if (!("body" in review)) return review;
  const { body: _body, ...rest } = review;
  return rest;
}

export function withoutReviewBodies(reviews: readonly SnapshotReview[] | undefined): SnapshotReview[] {
  return (reviews ?? []).map(withoutBody);
}

/** GitHub's REST pull request with the facts' sizes where it lacks them and `merged` filled in. */
export function completeRestPullRequest(item: SnapshotPullRequest, size: FactsSize | undefined): SnapshotPullRequest {
  return {
    ...item,
    additions: item.additions ?? size?.additions ?? undefined,
    deletions: item.deletions ?? size?.deletions ?? undefined,
    changed_files: item.changed_files ?? size?.changed_files ?? undefined,
    merged: typeof item.merged === "boolean" ? item.merged : Boolean(item.merged_at),
  };
}

/** The snapshot of a pull request from its object and its facts (all absent when the fetch failed). */
export function buildSnapshot(
  repositoryName: string,
  webBaseUrl: string,
  pullRequest: SnapshotPullRequest,
  facts: FetchedFacts,
  stripReviewBodies: boolean,
): FullPullRequestSnapshot {
  const snapshot: FullPullRequestSnapshot = {
    repository: snapshotRepository(repositoryName, webBaseUrl),
    pull_request: pullRequest,
    reviews: stripReviewBodies ? withoutReviewBodies(facts.reviews) : [...(facts.reviews ?? [])],
    review_requests: facts.reviewRequests,
    review_threads: facts.reviewThreads,
    issue_comments: facts.issueComments,
    commits: facts.commits,
    status_check_rollup: facts.statusCheckRollup,
    review_decision: facts.reviewDecision,
    check_runs: facts.checkRuns,
  };
  if (facts.failure !== undefined) factsFailures.set(snapshot, facts.failure);
  return snapshot;
}

function isNotFound(error: unknown): boolean {
  return typeof error === "object" && error !== null && (error as { status?: unknown }).status === 404;
}

export interface SnapshotFetchOptions {
  readonly stripReviewBodies?: boolean;
}

/** One pull request as a snapshot, or undefined when GitHub does not know it (404). */
export async function fetchPullRequestSnapshot(
  client: GithubClient,
  lookup: PullRequestLookup,
  options: SnapshotFetchOptions = {},
): Promise<FullPullRequestSnapshot | undefined> {
  const parts = splitRepository(lookup.repository);
  if (!parts) return undefined;
  const facts = await fetchPullRequestFacts(client, parts.owner, parts.name, lookup.number);
  let pullRequest = facts.pullRequest;
  if (!pullRequest) {
    try {
      const response = await client.request("GET /repos/{owner}/{repo}/pulls/{pull_number}", {
        owner: parts.owner,
        repo: parts.name,
        pull_number: lookup.number,
      });
      if (!restObject.safeParse(response.data).success) {
        throw new Error(`GitHub answered pull request ${lookup.repository}#${lookup.number} without an object.`);
      }
      pullRequest = completeRestPullRequest(response.data as SnapshotPullRequest, facts.size);
    } catch (error) {
      if (isNotFound(error)) return undefined;
      throw error;
    }
  }
  return buildSnapshot(
    lookup.repository,
    client.endpoints.webBaseUrl,
    pullRequest,
    facts,
    options.stripReviewBodies ?? false,
  );
}

export interface BatchEntry {
  readonly lookup: PullRequestLookup;
  readonly index: number;
}

export interface BatchResult {
  readonly index: number;
  readonly snapshot: FullPullRequestSnapshot | undefined;
}

function errorAliases(errors: readonly unknown[] | null | undefined): Set<string> {
  const aliases = new Set<string>();
  for (const error of errors ?? []) {
    const parsed = graphqlErrorSchema.safeParse(error);
    const head = parsed.success ? parsed.data.path?.[0] : undefined;
    if (typeof head === "string") aliases.add(head);
  }
  return aliases;
}

/**
 * Up to eight pull requests in one GraphQL request. Those the batch cannot
 * settle (unsafe names, errors, more pages, no node) are fetched one by one;
 * their results follow the batched ones.
 */
export async function fetchBatchedFacts(client: GithubClient, entries: readonly BatchEntry[]): Promise<BatchResult[]> {
  if (entries.length > maxBatchSize) throw new Error(`At most ${maxBatchSize} pull requests go into one batch.`);
  const batched: { entry: BatchEntry; owner: string; name: string; alias: string }[] = [];
  const individual: BatchEntry[] = [];
  for (const entry of entries) {
    const parts = splitRepository(entry.lookup.repository);
    if (
      parts &&
      batchablePart.test(parts.owner) &&
      batchablePart.test(parts.name) &&
      Number.isSafeInteger(entry.lookup.number)
    ) {
      batched.push({ entry, owner: parts.owner, name: parts.name, alias: batchAlias(batched.length) });
    } else {
      individual.push(entry);
    }
  }

  const results: BatchResult[] = [];
  if (batched.length > 0) {
    let answer: z.infer<typeof graphqlAnswerSchema> | undefined;
    try {
      const response = await client.request("POST /graphql", {
        query: batchedFactsDocument(
          batched.map(({ owner, name, entry }) => ({ owner, name, number: entry.lookup.number })),
        ),
        variables: { cursor: null },
      });
      const parsed = graphqlAnswerCheck.safeParse(response.data);
      answer = parsed.success ? parsed.data : { data: null, errors: null };
    } catch (error) {
      if (error instanceof RateLimitUsedUpError) throw error;
      console.warn(
        `A batched facts query for ${batched.length} pull requests failed; fetching them one by one:`,
        errorText(error),
      );
      answer = undefined;
    }
    if (!answer) {
      individual.unshift(...batched.map(({ entry }) => entry));
    } else {
      const failedAliases = errorAliases(answer.errors);
      const settled: BatchResult[] = [];
      const again: BatchEntry[] = [];
      for (const { entry, alias } of batched) {
        const repository = answer.data?.[alias] as { pullRequest?: unknown } | null | undefined;
        const node = repository?.pullRequest;
        if (failedAliases.has(alias) || !present(node)) {
          again.push(entry);
          continue;
        }
        const mapped = mapFactsNode(node);
        const pullRequest = mapped.facts.pullRequest;
        if (mapped.needsIndividualFollowup || !pullRequest) {
          again.push(entry);
          continue;
        }
        settled.push({
          index: entry.index,
          snapshot: buildSnapshot(
            entry.lookup.repository,
            client.endpoints.webBaseUrl,
            pullRequest,
            mapped.facts,
            true,
          ),
        });
      }
      results.push(...settled);
      individual.unshift(...again);
    }
  }

  const fetched = await mapWithConcurrency(individual, individualParallelism, async (entry) => ({
    index: entry.index,
    snapshot: await fetchPullRequestSnapshot(client, entry.lookup, { stripReviewBodies: true }),
  }));
  return [...results, ...fetched];
}
