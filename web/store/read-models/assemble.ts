// Stored rows → the domain `PullRequest`. Stored JSON is read leniently: a
// malformed value leaves its member out, it never fails the read.

import { z } from "zod";
import type {
  ActivityEvent,
  PullRequest,
  PullRequestComment,
  PullRequestReview,
  ReviewDecision,
  ReviewThread,
  StatusCheckRollup,
} from "../../turn/types";
import { toIsoTime } from "../../turn/time";
import type { Database } from "../database";
import { unknownLogin } from "../ids";
import {
  selectActivityEventsOf,
  selectCommentHeadsOf,
  selectIssueCommentsOf,
  selectPullRequestAssigneesOf,
  selectPullRequestLabelsOf,
  selectPullRequestList,
  selectReviewCommentsOf,
  selectReviewEventsOf,
  selectReviewRequestsOf,
  selectReviewThreadsOf,
  selectThreadParticipantsOf,
  selectBoardPullRequests,
  type ActivityEventRow,
  type BoardPullRequestRow,
  type AssigneeRow,
  type CommentHeadRow,
  type IssueCommentRow,
  type LabelRow,
  type PullRequestRow,
  type PullRequestSelection,
  type ReviewCommentRow,
  type ReviewEventRow,
  type ReviewRequestRow,
  type ReviewThreadRow,
  type ThreadParticipantRow,
} from "./queries";
import { withoutUndefined as compact } from "../../turn/records";

function parseJson(text: string | null | undefined): unknown {
  if (typeof text !== "string" || text === "") return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

const statusCheckSummary = z.object({
  state: z.enum(["success", "failure", "pending"]),
  totalCount: z.unknown().optional(),
});

/** The stored check summary, or undefined for "{}", bad JSON or an unknown state. */
export function parseStatusCheckSummary(text: string | null | undefined): StatusCheckRollup | undefined {
  const parsed = statusCheckSummary.safeParse(parseJson(text));
  if (!parsed.success) return undefined;
  const { state, totalCount } = parsed.data;
  return typeof totalCount === "number" && Number.isFinite(totalCount) ? { state, totalCount } : { state };
}

const payloadDescription = z.object({ description: z.string() });

/** The `description` member of a stored payload, when the payload parses and it is a text. */
export function descriptionFromPayload(text: string | null | undefined): string | undefined {
  const parsed = payloadDescription.safeParse(parseJson(text));
  return parsed.success ? parsed.data.description : undefined;
}

function textOrUndefined(value: unknown): string | undefined {
  return typeof value === "string" ? value : undefined;
}

function integerOrUndefined(value: unknown): number | undefined {
  if (typeof value === "bigint") return Number(value);
  return typeof value === "number" ? value : undefined;
}

function reviewDecision(value: string): ReviewDecision {
  return value === "approved" || value === "changes_requested" ? value : "commented";
}

/** The child rows of one pull request that its domain record is built from, each list in its read order. */
export interface PullRequestFacts {
  requests: ReviewRequestRow[];
  reviews: ReviewEventRow[];
  threads: ReviewThreadRow[];
  participants: ThreadParticipantRow[];
  activity: ActivityEventRow[];
  issueComments: CommentHead[];
  reviewComments: CommentHead[];
  labels: LabelRow[];
  assignees: AssigneeRow[];
}

type CommentHead = Pick<CommentHeadRow, "id" | "pull_request_id" | "author_login" | "created_at_github">;

/** The same with whole comments, as the AI features read them. */
export interface PullRequestChildren extends PullRequestFacts {
  issueComments: IssueCommentRow[];
  reviewComments: ReviewCommentRow[];
}

function emptyFacts(): PullRequestFacts {
  return {
    requests: [],
    reviews: [],
    threads: [],
    participants: [],
    activity: [],
    issueComments: [],
    reviewComments: [],
    labels: [],
    assignees: [],
  };
}

/** Rows grouped by their pull request, each group keeping the read order. */
function byPullRequest<T>(rows: readonly T[], idOf: (row: T) => string | undefined): Map<string, T[]> {
  const groups = new Map<string, T[]>();
  for (const row of rows) {
    const id = idOf(row);
    if (id === undefined) continue;
    const group = groups.get(id);
    if (group) group.push(row);
    else groups.set(id, [row]);
  }
  return groups;
}

/** The child rows of the listed pull requests but the comments, grouped by pull request. */
async function loadOtherChildren(database: Database, pullRequestIds: readonly string[]) {
  const [requests, reviews, threads, participants, activity, labels, assignees] = await Promise.all([
    selectReviewRequestsOf(database, pullRequestIds),
    selectReviewEventsOf(database, pullRequestIds),
    selectReviewThreadsOf(database, pullRequestIds),
    selectThreadParticipantsOf(database, pullRequestIds),
    selectActivityEventsOf(database, pullRequestIds),
    selectPullRequestLabelsOf(database, pullRequestIds),
    selectPullRequestAssigneesOf(database, pullRequestIds),
  ]);
  const threadOwner = new Map(threads.map((thread) => [thread.id, thread.pull_request_id]));
  const groups = {
    requests: byPullRequest(requests, (row) => row.pull_request_id),
    reviews: byPullRequest(reviews, (row) => row.pull_request_id),
    threads: byPullRequest(threads, (row) => row.pull_request_id),
    participants: byPullRequest(participants, (row) => threadOwner.get(row.review_thread_id)),
    activity: byPullRequest(activity, (row) => row.pull_request_id),
    labels: byPullRequest(labels, (row) => row.pull_request_id),
    assignees: byPullRequest(assignees, (row) => row.pull_request_id),
  };
  return (id: string): Omit<PullRequestFacts, "issueComments" | "reviewComments"> => ({
    requests: groups.requests.get(id) ?? [],
    reviews: groups.reviews.get(id) ?? [],
    threads: groups.threads.get(id) ?? [],
    participants: groups.participants.get(id) ?? [],
    activity: groups.activity.get(id) ?? [],
    labels: groups.labels.get(id) ?? [],
    assignees: groups.assignees.get(id) ?? [],
  });
}

/** The child rows of the listed pull requests with whole comments: one select per table for all of them. */
export async function loadPullRequestChildren(
  database: Database,
  pullRequestIds: readonly string[],
): Promise<Map<string, PullRequestChildren>> {
  if (pullRequestIds.length === 0) return new Map();
  const [othersOf, issueComments, reviewComments] = await Promise.all([
    loadOtherChildren(database, pullRequestIds),
    selectIssueCommentsOf(database, pullRequestIds),
    selectReviewCommentsOf(database, pullRequestIds),
  ]);
  const issue = byPullRequest(issueComments, (row) => row.pull_request_id);
  const review = byPullRequest(reviewComments, (row) => row.pull_request_id);
  return new Map(
    pullRequestIds.map((id) => [
      id,
      { ...othersOf(id), issueComments: issue.get(id) ?? [], reviewComments: review.get(id) ?? [] },
    ]),
  );
}

/** The child rows the domain records need, with one select for the comments of both kinds. */
async function loadPullRequestFacts(
  database: Database,
  pullRequestIds: readonly string[],
): Promise<Map<string, PullRequestFacts>> {
  if (pullRequestIds.length === 0) return new Map();
  const [othersOf, comments] = await Promise.all([
    loadOtherChildren(database, pullRequestIds),
    selectCommentHeadsOf(database, pullRequestIds),
  ]);
  const issue = byPullRequest(comments, (row) => (Number(row.in_review) === 0 ? row.pull_request_id : undefined));
  const review = byPullRequest(comments, (row) => (Number(row.in_review) === 0 ? undefined : row.pull_request_id));
  return new Map(
    pullRequestIds.map((id) => [
      id,
      { ...othersOf(id), issueComments: issue.get(id) ?? [], reviewComments: review.get(id) ?? [] },
    ]),
  );
}

/** Fills the domain record of one pull request from its row and child rows. */
export function buildPullRequest(row: PullRequestRow, children: PullRequestFacts, now: number): PullRequest {
  const { requests, reviews, threads, participants, activity, issueComments, reviewComments, labels, assignees } =
    children;
  const participantsByThread = new Map<string, string[]>();
  for (const participant of participants) {
    const list = participantsByThread.get(participant.review_thread_id) ?? [];
    list.push(participant.login);
    participantsByThread.set(participant.review_thread_id, list);
  }
  const nowIso = toIsoTime(now);
  const userRequests = requests.filter((request) => typeof request.login === "string");

  return compact<PullRequest>({
    id: row.id,
    repository: row.repository_full_name,
    number: Number(row.number),
    title: row.title,
    description: row.body ?? descriptionFromPayload(row.raw_payload_json),
    url: row.url,
    authorId: row.author_login ?? unknownLogin,
    state: row.merged_at ? "merged" : row.state === "open" ? "open" : "closed",
    isDraft: Number(row.is_draft) === 1,
    createdAt: row.github_created_at ?? nowIso,
    updatedAt: row.github_updated_at ?? nowIso,
    latestCommitSha: row.latest_commit_sha ?? "",
    labels: labels.map((label) =>
      compact({ name: label.name, color: label.color ?? undefined, description: label.description ?? undefined }),
    ),
    assigneeIds: assignees.map((assignee) => assignee.login),
    additions: integerOrUndefined(row.additions),
    deletions: integerOrUndefined(row.deletions),
    changedFiles: integerOrUndefined(row.changed_files),
    statusCheckRollup: parseStatusCheckSummary(row.status_check_summary_json),
    requestedReviewerIds: userRequests.map((request) => request.login as string),
    reviewRequests: userRequests
      .filter((request) => typeof request.requested_at === "string")
      .map((request) => ({ reviewerId: request.login as string, requestedAt: request.requested_at as string })),
    comments: [...issueComments, ...reviewComments].map((comment): PullRequestComment => ({
      id: comment.id,
      authorId: comment.author_login,
      createdAt: comment.created_at_github,
    })),
    reviews: reviews.map((review) =>
      compact<PullRequestReview>({
        id: review.id,
        reviewerId: review.reviewer_login,
        decision: reviewDecision(review.decision),
        submittedAt: review.submitted_at,
        commitSha: review.commit_sha ?? undefined,
        body: review.body ?? undefined,
      }),
    ),
    threads: threads.map((thread) =>
      compact<ReviewThread>({
        id: thread.id,
        isResolved: Number(thread.is_resolved) === 1,
        isOutdated: Number(thread.is_outdated) === 1,
        participantIds: participantsByThread.get(thread.id) ?? [],
        lastActorId: thread.last_actor_login ?? undefined,
        filePath: thread.file_path ?? undefined,
        line: integerOrUndefined(thread.line),
        startLine: integerOrUndefined(thread.start_line),
        side: thread.diff_side === "old" || thread.diff_side === "new" ? thread.diff_side : undefined,
        lastActivityAt: thread.last_activity_at,
      }),
    ),
    activity: activity.map((event) =>
      compact<ActivityEvent>({
        id: event.id,
        type: event.event_type,
        actorId: event.actor_login,
        occurredAt: event.occurred_at,
        title: event.title,
        body: event.body ?? undefined,
        url: textOrUndefined(event.url),
        diffUrl: textOrUndefined(event.diff_url),
      }),
    ),
  });
}

/** Reads the child rows of one pull request and fills its domain record. */
export async function assemblePullRequest(database: Database, row: PullRequestRow, now: number): Promise<PullRequest> {
  const facts = await loadPullRequestFacts(database, [row.id]);
  return buildPullRequest(row, facts.get(row.id) ?? emptyFacts(), now);
}

const checkStates = new Set(["success", "failure", "pending"]);

/** A board list's pull request from its JSON row: the same record `buildPullRequest` fills, with what the board reads. */
export function buildBoardPullRequest(row: BoardPullRequestRow, now: number): PullRequest {
  const [
    id,
    repository,
    number,
    title,
    description,
    url,
    author,
    state,
    isDraft,
    sha,
    additions,
    deletions,
    files,
    createdAt,
    updatedAt,
    mergedAt,
    checkState,
    checkTotal,
    labels,
    assignees,
    requests,
    reviews,
    threads,
    activity,
    comments,
  ] = row;
  const nowIso = createdAt === null || updatedAt === null ? toIsoTime(now) : "";
  const pullRequest: PullRequest = {
    id,
    repository,
    number: Number(number),
    title,
    url,
    authorId: author ?? unknownLogin,
    state: mergedAt ? "merged" : state === "open" ? "open" : "closed",
    isDraft: isDraft === 1,
    createdAt: createdAt ?? nowIso,
    updatedAt: updatedAt ?? nowIso,
    latestCommitSha: sha ?? "",
    labels: labels.map(([name, color, text]) => {
      const label: PullRequest["labels"][number] = { name };
      if (color !== null) label.color = color;
      if (text !== null) label.description = text;
      return label;
    }),
    assigneeIds: assignees,
    requestedReviewerIds: requests.map(([login]) => login),
    reviewRequests: requests
      .filter(([, requestedAt]) => typeof requestedAt === "string")
      .map(([reviewerId, requestedAt]) => ({ reviewerId, requestedAt: requestedAt as string })),
    comments: comments.map(([commentId, authorId, at]): PullRequestComment => ({
      id: commentId,
      authorId,
      createdAt: at,
    })),
    reviews: reviews.map(([reviewId, reviewerId, decision, commitSha, submittedAt]) => {
      const review: PullRequestReview = { id: reviewId, reviewerId, decision: reviewDecision(decision), submittedAt };
      if (commitSha !== null) review.commitSha = commitSha;
      return review;
    }),
    threads: threads.map(
      ([threadId, resolved, outdated, lastActor, filePath, line, startLine, side, lastActivityAt, participantIds]) => {
        const thread: ReviewThread = {
          id: threadId,
          isResolved: resolved === 1,
          isOutdated: outdated === 1,
          participantIds,
          lastActivityAt,
        };
        if (lastActor !== null) thread.lastActorId = lastActor;
        if (filePath !== null) thread.filePath = filePath;
        if (typeof line === "number") thread.line = line;
        if (typeof startLine === "number") thread.startLine = startLine;
        if (side === "old" || side === "new") thread.side = side;
        return thread;
      },
    ),
    activity: activity.map(([eventId, type, actorId, occurredAt, eventTitle]) => ({
      id: eventId,
      type,
      actorId,
      occurredAt,
      title: eventTitle,
    })),
  };
  if (description !== null) pullRequest.description = description;
  if (typeof additions === "number") pullRequest.additions = additions;
  if (typeof deletions === "number") pullRequest.deletions = deletions;
  if (typeof files === "number") pullRequest.changedFiles = files;
  if (typeof checkState === "string" && checkStates.has(checkState)) {
    pullRequest.statusCheckRollup =
      typeof checkTotal === "number" && Number.isFinite(checkTotal)
        ? { state: checkState as StatusCheckRollup["state"], totalCount: checkTotal }
        : { state: checkState as StatusCheckRollup["state"] };
  }
  return pullRequest;
}

/**
 * The selected pull requests in row order, and whether the list was cut at its
 * limit. A list (not one pull request) is read as the board uses it, in one
 * select: without review and event bodies or event links, and without team
 * review requests; one pull request is read whole, as the detail and the AI
 * features take it.
 */
export async function loadPullRequestList(
  database: Database,
  selection: PullRequestSelection,
  now: number,
): Promise<{ pullRequests: PullRequest[]; limited: boolean }> {
  if (!("id" in selection)) {
    const { rows, limited } = await selectBoardPullRequests(database, selection);
    return { pullRequests: rows.map((row) => buildBoardPullRequest(row, now)), limited };
  }
  const { rows, limited } = await selectPullRequestList(database, selection);
  const facts = await loadPullRequestFacts(
    database,
    rows.map((row) => row.id),
  );
  return { pullRequests: rows.map((row) => buildPullRequest(row, facts.get(row.id) ?? emptyFacts(), now)), limited };
}

/** The selected pull requests in row order. */
export async function loadPullRequests(
  database: Database,
  selection: PullRequestSelection,
  now: number,
): Promise<PullRequest[]> {
  return (await loadPullRequestList(database, selection, now)).pullRequests;
}
