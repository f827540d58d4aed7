// The facts answer's nodes mapped to snapshot parts.

import { compareIsoTimes } from "../../turn/time";
import {
  type CheckRunConclusion,
  type CheckRunStatus,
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
} from "../../store/ingest/snapshot";
import { factsNodeCheck, type FactsNode, type Person } from "./schema";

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
  /** Why the facts could not be fetched; every other field is then absent. */
  readonly failure?: unknown;
}

export function present<T>(value: T | null | undefined): value is T {
  return value !== null && value !== undefined;
}

function nodeList<T>(connection: { nodes?: (T | null)[] | null } | null | undefined): T[] {
  return (connection?.nodes ?? []).filter(present);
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

export function issueComment(
  id: string | undefined,
  author: { login: string; name?: string } | undefined,
  body: string | null | undefined,
  createdAt: string | null | undefined,
  updatedAt: string | null | undefined,
  url: string | null | undefined,
): SnapshotIssueComment | undefined {
  const trimmed = (body ?? "").trim();
  if (!id || !createdAt || trimmed.length === 0) return undefined;
  return {
    id,
    author,
    body: trimmed,
    created_at: createdAt,
    updated_at: updatedAt ?? undefined,
    url: url ?? undefined,
  };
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

const checkStatuses: readonly CheckRunStatus[] = [
  "queued",
  "in_progress",
  "completed",
  "waiting",
  "requested",
  "pending",
];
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

export interface DetailedFactsNode extends MappedFactsNode {
  readonly reviewsHaveMore: boolean;
  readonly commentsHaveMore: boolean;
  /** The cursor of the next page of review threads, when there is one. */
  readonly nextThreadCursor: string | undefined;
}

/** Undefined for a node that is not in the form the query asks for. */
export function mapFactsNodeInDetail(rawNode: unknown): DetailedFactsNode | undefined {
  const parsed = factsNodeCheck.safeParse(rawNode);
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
  return mapped
    ? { facts: mapped.facts, needsIndividualFollowup: mapped.needsIndividualFollowup }
    : { facts: {}, needsIndividualFollowup: false };
}
