// Everything the board needs to know about one pull request, fetched with one
// GraphQL query (or up to eight pull requests in one query) and REST requests
// for what GraphQL leaves out, handed on as snapshots.

import { z } from "zod";
import { compareIsoTimes } from "../turn/time";
import type { GithubClient } from "./client";
import { batchAlias, batchedFactsDocument, maxBatchSize, reviewThreadsDocument } from "./facts-documents";
import { iteratePages, mapWithConcurrency } from "./paging";
import {
  snapshotRepository,
  splitRepository,
  type CheckRunConclusion,
  type CheckRunStatus,
  type FullPullRequestSnapshot,
  type ReviewDecision,
  type SnapshotCheckRun,
  type SnapshotCommit,
  type SnapshotIssueComment,
  type SnapshotPullRequest,
  type SnapshotReview,
  type SnapshotReviewRequest,
  type SnapshotStatusCheckRollup,
  type SnapshotThread,
  type SnapshotThreadComment,
  type SnapshotUser,
} from "./snapshot";

export interface PullRequestLookup {
  readonly repository: string;
  readonly number: number;
}

export interface FactsSize {
  readonly additions?: number | null;
  readonly deletions?: number | null;
  readonly changed_files?: number | null;
}

/** The result of one facts fetch; an empty record means nothing could be fetched. */
export interface FetchedFacts {
  readonly pullRequest?: SnapshotPullRequest;
  readonly size?: FactsSize;
  readonly reviewThreads?: SnapshotThread[];
  readonly reviewRequests?: SnapshotReviewRequest[];
  readonly statusCheckRollup?: SnapshotStatusCheckRollup;
  readonly reviewDecision?: ReviewDecision | null;
  readonly checkRuns?: SnapshotCheckRun[];
  readonly commits?: SnapshotCommit[];
  readonly reviews?: SnapshotReview[];
  readonly issueComments?: SnapshotIssueComment[];
}

const maxThreadPages = 40;
const maxIssueCommentPages = 10;
const individualParallelism = 8;
const batchablePart = /^[A-Za-z0-9._/-]+$/;

// GraphQL answers, read leniently: every member may be missing or null.

const text = z.string().nullish();
const count = z.number().nullish();
const flag = z.boolean().nullish();
const pageInfo = z.object({ hasNextPage: flag, endCursor: text }).nullish();
const person = z.object({ login: text, name: text, avatarUrl: text });

function nodesOf<T extends z.ZodType>(node: T) {
  return z.object({ nodes: z.array(node.nullable()).nullish() }).nullish();
}

/** A connection the fetch may page through further. */
function pagedNodesOf<T extends z.ZodType>(node: T) {
  return z.object({ totalCount: count, pageInfo, nodes: z.array(node.nullable()).nullish() }).nullish();
}

const checkContext = z.object({
  __typename: text,
  id: text,
  name: text,
  status: text,
  conclusion: text,
  startedAt: text,
  completedAt: text,
  detailsUrl: text,
  checkSuite: z.object({ app: z.object({ slug: text }).nullish() }).nullish(),
  context: text,
  state: text,
  targetUrl: text,
  createdAt: text,
});

const threadComment = z.object({
  id: text,
  author: person.nullish(),
  body: text,
  path: text,
  line: count,
  createdAt: text,
  updatedAt: text,
  url: text,
});

const factsNodeSchema = z.object({
  databaseId: count,
  id: text,
  number: count,
  title: text,
  body: text,
  url: text,
  state: text,
  isDraft: flag,
  createdAt: text,
  updatedAt: text,
  closedAt: text,
  mergedAt: text,
  author: person.nullish(),
  baseRefName: text,
  headRefName: text,
  headRefOid: text,
  labels: nodesOf(z.object({ name: text, color: text, description: text })),
  assignees: nodesOf(person),
  reviewRequests: nodesOf(z.object({ requestedReviewer: person.nullish() })),
  additions: count,
  deletions: count,
  changedFiles: count,
  reviewDecision: text,
  commits: nodesOf(
    z.object({
      commit: z
        .object({
          oid: text,
          statusCheckRollup: z
            .object({
              state: text,
              contexts: z.object({ totalCount: count, nodes: z.array(checkContext.nullable()).nullish() }).nullish(),
            })
            .nullish(),
        })
        .nullish(),
    }),
  ),
  recentCommits: nodesOf(
    z.object({
      commit: z
        .object({
          oid: text,
          committedDate: text,
          messageHeadline: text,
          author: z.object({ user: z.object({ login: text }).nullish() }).nullish(),
        })
        .nullish(),
    }),
  ),
  timelineItems: nodesOf(z.object({ createdAt: text, requestedReviewer: z.object({ login: text }).nullish() })),
  reviews: pagedNodesOf(
    z.object({
      databaseId: count,
      id: text,
      state: text,
      submittedAt: text,
      author: person.nullish(),
      commit: z.object({ oid: text }).nullish(),
    }),
  ),
  comments: pagedNodesOf(
    z.object({
      databaseId: count,
      id: text,
      author: person.nullish(),
      body: text,
      createdAt: text,
      updatedAt: text,
      url: text,
    }),
  ),
  reviewThreads: pagedNodesOf(
    z.object({
      id: text,
      isResolved: flag,
      isOutdated: flag,
      path: text,
      line: count,
      startLine: count,
      diffSide: text,
      comments: nodesOf(threadComment),
    }),
  ),
});

type FactsNode = z.infer<typeof factsNodeSchema>;
type Person = z.infer<typeof person>;

const graphqlErrorSchema = z.object({ path: z.array(z.union([z.string(), z.number()])).nullish() });
const graphqlAnswerSchema = z.object({
  data: z.record(z.string(), z.unknown()).nullish(),
  errors: z.array(z.unknown()).nullish(),
});

function present<T>(value: T | null | undefined): value is T {
  return value !== null && value !== undefined;
}

function nodeList<T>(connection: { nodes?: (T | null)[] | null } | null | undefined): T[] {
  return (connection?.nodes ?? []).filter(present);
}

function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}

function userFrom(actor: Person | null | undefined): SnapshotUser | undefined {
  if (!actor?.login) return undefined;
  return { login: actor.login, ...(actor.name ? { name: actor.name } : {}), avatar_url: actor.avatarUrl ?? undefined };
}

function pullRequestFromNode(node: FactsNode): SnapshotPullRequest | undefined {
  if (!present(node.databaseId) || !present(node.number)) return undefined;
  const state = (node.state ?? "").toUpperCase();
  return {
    id: node.databaseId,
    node_id: node.id ?? undefined,
    number: node.number,
    title: node.title ?? "",
    body: node.body ?? null,
    html_url: node.url ?? undefined,
    state: state === "OPEN" ? "open" : "closed",
    draft: node.isDraft ?? undefined,
    created_at: node.createdAt ?? undefined,
    updated_at: node.updatedAt ?? undefined,
    closed_at: node.closedAt ?? null,
    merged: state === "MERGED",
    merged_at: node.mergedAt ?? null,
    user: userFrom(node.author),
    head: { sha: node.headRefOid ?? undefined, ref: node.headRefName ?? undefined },
    base: { ref: node.baseRefName ?? undefined },
    additions: node.additions ?? undefined,
    deletions: node.deletions ?? undefined,
    changed_files: node.changedFiles ?? undefined,
    labels: nodeList(node.labels).map((label) => ({
      name: label.name,
      color: label.color,
      description: label.description,
    })),
    assignees: nodeList(node.assignees).map(userFrom).filter(present),
    requested_reviewers: nodeList(node.reviewRequests)
      .map((request) => userFrom(request.requestedReviewer))
      .filter(present),
  };
}

function reviewsFromNode(node: FactsNode): SnapshotReview[] {
  return nodeList(node.reviews).map((review) => {
    const user = review.author?.login
      ? { login: review.author.login, ...(review.author.name ? { name: review.author.name } : {}) }
      : undefined;
    return {
      id: review.databaseId ?? undefined,
      node_id: review.id ?? undefined,
      state: review.state ?? undefined,
      submitted_at: review.submittedAt ?? undefined,
      commit_id: review.commit?.oid ?? undefined,
      user,
    };
  });
}

function commentAuthor(actor: Person | null | undefined) {
  if (!actor?.login) return undefined;
  return { login: actor.login, name: actor.name ?? undefined, avatar_url: actor.avatarUrl ?? undefined };
}

function threadsFromNode(node: FactsNode): SnapshotThread[] {
  const threads: SnapshotThread[] = [];
  for (const thread of nodeList(node.reviewThreads)) {
    if (!thread.id) continue;
    const comments: SnapshotThreadComment[] = nodeList(thread.comments).map((comment) => ({
      id: comment.id ?? undefined,
      author: commentAuthor(comment.author),
      body: comment.body,
      path: comment.path,
      line: comment.line,
      created_at: comment.createdAt,
      updated_at: comment.updatedAt,
      url: comment.url,
    }));
    threads.push({
      id: thread.id,
      is_resolved: thread.isResolved ?? false,
      is_outdated: thread.isOutdated ?? false,
      path: thread.path,
      line: thread.line,
      // Present only when GitHub sent the field, even as null.
      ...("startLine" in thread ? { start_line: thread.startLine ?? null } : {}),
      ...(thread.diffSide ? { diff_side: thread.diffSide } : {}),
      comments,
    });
  }
  return threads;
}

function issueComment(
  id: string | undefined,
  author: { login: string; name?: string } | undefined,
  body: string | null | undefined,
  createdAt: string | null | undefined,
  updatedAt: string | null | undefined,
  url: string | null | undefined,
): SnapshotIssueComment | undefined {
  const trimmed = (body ?? "").trim();
  if (!id || !createdAt || trimmed.length === 0) return undefined;
  return { id, author, body: trimmed, created_at: createdAt, updated_at: updatedAt ?? undefined, url: url ?? undefined };
}

function issueCommentsFromNode(node: FactsNode): SnapshotIssueComment[] {
  return nodeList(node.comments)
    .map((comment) =>
      issueComment(
        comment.id ?? (present(comment.databaseId) ? String(comment.databaseId) : undefined),
        comment.author?.login ? { login: comment.author.login, name: comment.author.name ?? undefined } : undefined,
        comment.body,
        comment.createdAt,
        comment.updatedAt,
        comment.url,
      ),
    )
    .filter(present);
}

function recentCommitsFromNode(node: FactsNode): SnapshotCommit[] | undefined {
  const nodes = node.recentCommits?.nodes;
  if (!Array.isArray(nodes)) return undefined;
  const commits: SnapshotCommit[] = [];
  for (const entry of nodes) {
    const commit = entry?.commit;
    if (!commit?.oid) continue;
    commits.push({
      sha: commit.oid,
      committed_at: commit.committedDate,
      message_headline: commit.messageHeadline,
      author_login: commit.author?.user?.login ?? undefined,
    });
  }
  return commits;
}

const checkStatuses: readonly CheckRunStatus[] = ["queued", "in_progress", "completed", "waiting", "requested", "pending"];
const checkConclusions: readonly CheckRunConclusion[] = [
  "action_required",
  "cancelled",
  "failure",
  "neutral",
  "success",
  "skipped",
  "stale",
  "timed_out",
];

function headCommit(node: FactsNode) {
  return nodeList(node.commits)[0]?.commit ?? undefined;
}

function checkRunsFromNode(node: FactsNode): SnapshotCheckRun[] | undefined {
  const commit = headCommit(node);
  const rollup = commit?.statusCheckRollup;
  if (!rollup) return undefined;
  const headSha = commit?.oid ?? "";
  const runs: SnapshotCheckRun[] = [];
  for (const context of nodeList(rollup.contexts)) {
    if (context.__typename === "StatusContext" && context.context) {
      const state = (context.state ?? "").toUpperCase();
      runs.push({
        id: context.id ?? `status:${context.context}`,
        name: context.context,
        head_sha: headSha,
        status: "completed",
        conclusion: state === "SUCCESS" ? "success" : state === "FAILURE" || state === "ERROR" ? "failure" : undefined,
        completed_at: context.createdAt,
        details_url: context.targetUrl,
      });
    } else if (context.__typename !== "StatusContext" && context.name) {
      const status = (context.status ?? "").toLowerCase() as CheckRunStatus;
      const conclusion = (context.conclusion ?? "").toLowerCase() as CheckRunConclusion;
      runs.push({
        id: context.id ?? `check:${context.name}`,
        name: context.name,
        app_slug: context.checkSuite?.app?.slug,
        head_sha: headSha,
        status: checkStatuses.includes(status) ? status : "completed",
        conclusion: checkConclusions.includes(conclusion) ? conclusion : undefined,
        started_at: context.startedAt,
        completed_at: context.completedAt,
        details_url: context.detailsUrl,
      });
    }
  }
  return runs;
}

function rollupFromNode(node: FactsNode): SnapshotStatusCheckRollup | undefined {
  const rollup = headCommit(node)?.statusCheckRollup;
  if (!rollup?.state) return undefined;
  const state = rollup.state.toUpperCase();
  return {
    state: state === "SUCCESS" ? "success" : state === "FAILURE" || state === "ERROR" ? "failure" : "pending",
    total_count: rollup.contexts?.totalCount,
  };
}

function reviewDecisionFromNode(node: FactsNode): ReviewDecision | null | undefined {
  if (node.reviewDecision === undefined) return undefined;
  if (node.reviewDecision === null) return null;
  switch (node.reviewDecision.toUpperCase()) {
    case "APPROVED":
      return "approved";
    case "CHANGES_REQUESTED":
      return "changes_requested";
    case "REVIEW_REQUIRED":
      return "review_required";
    default:
      return null;
  }
}

/** The latest request time per requested user, in the order the users first appear. */
function reviewRequestsFromNode(node: FactsNode): SnapshotReviewRequest[] {
  const latest = new Map<string, string>();
  for (const event of nodeList(node.timelineItems)) {
    const login = event.requestedReviewer?.login;
    if (!login || !event.createdAt) continue;
    const known = latest.get(login);
    if (known === undefined || compareIsoTimes(event.createdAt, known) > 0) latest.set(login, event.createdAt);
  }
  return [...latest].map(([login, requestedAt]) => ({ reviewer_login: login, requested_at: requestedAt }));
}

export interface MappedFactsNode {
  readonly facts: FetchedFacts;
  /** The node's reviews, comments or review threads have a next page. */
  readonly needsIndividualFollowup: boolean;
}

interface DetailedFactsNode extends MappedFactsNode {
  readonly reviewsHaveMore: boolean;
  readonly commentsHaveMore: boolean;
  /** The cursor of the next page of review threads, when there is one. */
  readonly nextThreadCursor: string | undefined;
}

/** Undefined for a node that is not in the form the query asks for. */
function mapFactsNodeInDetail(rawNode: unknown): DetailedFactsNode | undefined {
  const parsed = factsNodeSchema.safeParse(rawNode);
  if (!parsed.success) return undefined;
  const node = parsed.data;
  const facts: FetchedFacts = {
    pullRequest: pullRequestFromNode(node),
    size: { additions: node.additions, deletions: node.deletions, changed_files: node.changedFiles },
    reviewThreads: threadsFromNode(node),
    reviewRequests: reviewRequestsFromNode(node),
    statusCheckRollup: rollupFromNode(node),
    reviewDecision: reviewDecisionFromNode(node),
    checkRuns: checkRunsFromNode(node),
    commits: recentCommitsFromNode(node),
    reviews: reviewsFromNode(node),
    issueComments: issueCommentsFromNode(node),
  };
  const reviewsHaveMore = Boolean(node.reviews?.pageInfo?.hasNextPage);
  const commentsHaveMore = Boolean(node.comments?.pageInfo?.hasNextPage);
  const threadPage = node.reviewThreads?.pageInfo;
  const threadsHaveMore = Boolean(threadPage?.hasNextPage);
  return {
    facts,
    needsIndividualFollowup: reviewsHaveMore || commentsHaveMore || threadsHaveMore,
    reviewsHaveMore,
    commentsHaveMore,
    nextThreadCursor: threadsHaveMore && threadPage?.endCursor ? threadPage.endCursor : undefined,
  };
}

/** A node in an unexpected form maps to no facts at all. */
export function mapFactsNode(rawNode: unknown): MappedFactsNode {
  const mapped = mapFactsNodeInDetail(rawNode);
  return mapped ? { facts: mapped.facts, needsIndividualFollowup: mapped.needsIndividualFollowup } : { facts: {}, needsIndividualFollowup: false };
}

const restObject = z.looseObject({});
const restReview = z.looseObject({ id: z.union([z.number(), z.string()]).nullish() });
const restIssueComment = z.looseObject({
  id: z.union([z.number(), z.string()]).nullish(),
  node_id: text,
  user: z.looseObject({ login: text }).nullish(),
  body: text,
  created_at: text,
  updated_at: text,
  html_url: text,
});

/** Every REST review of the pull request, as GitHub returns them (with bodies). */
export async function listAllReviews(
  client: GithubClient,
  owner: string,
  name: string,
  number: number,
): Promise<SnapshotReview[]> {
  const reviews: SnapshotReview[] = [];
  for await (const page of iteratePages(client, "GET /repos/{owner}/{repo}/pulls/{pull_number}/reviews", {
    owner,
    repo: name,
    pull_number: number,
  })) {
    for (const item of page) {
      if (restReview.safeParse(item).success) reviews.push(item as SnapshotReview);
    }
  }
  return reviews;
}

/** Up to 1000 issue comments through REST, or undefined when that fails. */
export async function listIssueComments(
  client: GithubClient,
  owner: string,
  name: string,
  number: number,
): Promise<SnapshotIssueComment[] | undefined> {
  try {
    const comments: SnapshotIssueComment[] = [];
    let pages = 0;
    for await (const page of iteratePages(client, "GET /repos/{owner}/{repo}/issues/{issue_number}/comments", {
      owner,
      repo: name,
      issue_number: number,
    })) {
      for (const item of page) {
        const parsed = restIssueComment.safeParse(item);
        if (!parsed.success) continue;
        const comment = parsed.data;
        const mapped = issueComment(
          comment.node_id ?? (present(comment.id) ? String(comment.id) : undefined),
          comment.user?.login ? { login: comment.user.login } : undefined,
          comment.body,
          comment.created_at,
          comment.updated_at,
          comment.html_url,
        );
        if (mapped) comments.push(mapped);
      }
      pages += 1;
      if (pages >= maxIssueCommentPages) break;
    }
    return comments;
  } catch (error) {
    console.warn(`Could not list the issue comments of ${owner}/${name}#${number}:`, errorText(error));
    return undefined;
  }
}

/**
 * The facts of one pull request. Never fails: any failure gives the empty
 * record, and the caller keeps what it stored before.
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
      const answer = graphqlAnswerSchema.safeParse(response.data);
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
    console.warn(
      `Could not fetch the facts of ${owner}/${name}#${number}; what is stored for it is kept:`,
      errorText(error),
    );
    return {};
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
  return {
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
        query: batchedFactsDocument(batched.map(({ owner, name, entry }) => ({ owner, name, number: entry.lookup.number }))),
        variables: { cursor: null },
      });
      const parsed = graphqlAnswerSchema.safeParse(response.data);
      answer = parsed.success ? parsed.data : { data: null, errors: null };
    } catch (error) {
      console.warn(`A batched facts query for ${batched.length} pull requests failed; fetching them one by one:`, errorText(error));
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
