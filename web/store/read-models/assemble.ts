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
import { parseJson } from "../../edge/values";
import { toIsoTime } from "../../turn/time";
import type { Database } from "../database";
import { unknownLogin } from "../ids";
import {
  selectActivityEventsOf,
  selectIssueCommentsOf,
  selectPullRequestAssigneesOf,
  selectPullRequestJson,
  selectPullRequestLabelsOf,
  selectReviewCommentsOf,
  selectReviewEventsOf,
  selectReviewRequestsOf,
  selectReviewThreadsOf,
  selectThreadParticipantsOf,
  type ActivityEventRow,
  type AssigneeRow,
  type IssueCommentRow,
  type LabelRow,
  type PullRequestFacts,
  type PullRequestRow,
  type PullRequestSelection,
  type ReviewCommentRow,
  type ReviewEventRow,
  type ReviewRequestRow,
  type ReviewThreadRow,
  type ThreadParticipantRow,
} from "./queries";

const statusCheckSummary = z.object({
  state: z.enum(["success", "failure", "pending"]),
  totalCount: z.unknown().optional(),
});

/** The stored check summary, or undefined for "{}", bad JSON or an unknown state. */
export function parseStatusCheckSummary(text: string | null | undefined): StatusCheckRollup | undefined {
  // What the ingest stores without checks; most pull requests of a list have it.
  if (text === "{}") return undefined;
  const parsed = statusCheckSummary.safeParse(parseJson(text));
  if (!parsed.success) return undefined;
  const { state, totalCount } = parsed.data;
  return typeof totalCount === "number" && Number.isFinite(totalCount) ? { state, totalCount } : { state };
}

const payloadDescription = z.object({ description: z.string() });

/**
 * The `description` member of a stored payload, when the payload parses and it
 * is a text; the payload is a JSON text, or already parsed inside a JSON read.
 */
export function descriptionFromPayload(payload: unknown): string | undefined {
  if (payload === null || payload === undefined) return undefined;
  const parsed = payloadDescription.safeParse(typeof payload === "string" ? parseJson(payload) : payload);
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

/**
 * A pull request's own members as either read gives them: a row, or the
 * members of its JSON object, where the stored snapshot's description is an
 * object rather than a text.
 */
export type StoredPullRequest = Omit<PullRequestRow, "raw_payload_json"> & { raw_payload_json: unknown };

/** The child rows of the listed pull requests with whole comments, as the AI features read them. */
export interface PullRequestChildren extends PullRequestFacts {
  requests: ReviewRequestRow[];
  reviews: ReviewEventRow[];
  threads: ReviewThreadRow[];
  participants: ThreadParticipantRow[];
  activity: ActivityEventRow[];
  issueComments: IssueCommentRow[];
  reviewComments: ReviewCommentRow[];
  labels: LabelRow[];
  assignees: AssigneeRow[];
}

/** Rows grouped by their pull request, each group keeping the read order. */
function byPullRequest<T extends { pull_request_id: string }>(rows: readonly T[]): Map<string, T[]> {
  const groups = new Map<string, T[]>();
  for (const row of rows) {
    const group = groups.get(row.pull_request_id);
    if (group) group.push(row);
    else groups.set(row.pull_request_id, [row]);
  }
  return groups;
}

/** The child rows of the listed pull requests with whole comments: one select per table for all of them. */
export async function loadPullRequestChildren(
  database: Database,
  pullRequestIds: readonly string[],
): Promise<Map<string, PullRequestChildren>> {
  if (pullRequestIds.length === 0) return new Map();
  const [requests, reviews, threads, participants, activity, issue, review, labels, assignees] = (
    await Promise.all([
      selectReviewRequestsOf(database, pullRequestIds),
      selectReviewEventsOf(database, pullRequestIds),
      selectReviewThreadsOf(database, pullRequestIds),
      selectThreadParticipantsOf(database, pullRequestIds),
      selectActivityEventsOf(database, pullRequestIds),
      selectIssueCommentsOf(database, pullRequestIds),
      selectReviewCommentsOf(database, pullRequestIds),
      selectPullRequestLabelsOf(database, pullRequestIds),
      selectPullRequestAssigneesOf(database, pullRequestIds),
    ])
  ).map((rows) => byPullRequest<{ pull_request_id: string }>(rows));
  const of = <Row>(groups: Map<string, unknown[]> | undefined, id: string) => (groups?.get(id) ?? []) as Row[];
  return new Map(
    pullRequestIds.map((id) => [
      id,
      {
        requests: of(requests, id),
        reviews: of(reviews, id),
        threads: of(threads, id),
        participants: of(participants, id),
        activity: of(activity, id),
        issueComments: of(issue, id),
        reviewComments: of(review, id),
        labels: of(labels, id),
        assignees: of(assignees, id),
      },
    ]),
  );
}

/** Fills the domain record of one pull request from its members and child rows. */
export function buildPullRequest(row: StoredPullRequest, facts: PullRequestFacts, now: number): PullRequest {
  const participantsByThread = new Map<string, string[]>();
  for (const participant of facts.participants) {
    const list = participantsByThread.get(participant.review_thread_id);
    if (list) list.push(participant.login);
    else participantsByThread.set(participant.review_thread_id, [participant.login]);
  }
  const nowIso = row.github_created_at === null || row.github_updated_at === null ? toIsoTime(now) : "";
  const requestedReviewerIds: string[] = [];
  const reviewRequests: PullRequest["reviewRequests"] = [];
  for (const { login, requested_at: requestedAt } of facts.requests) {
    if (typeof login !== "string") continue;
    requestedReviewerIds.push(login);
    if (typeof requestedAt === "string") reviewRequests.push({ reviewerId: login, requestedAt });
  }

  // Built member by member in the record's order, the optional ones only
  // where present: a board list builds 250 of these on every read.
  const pullRequest = {
    id: row.id,
    repository: row.repository_full_name,
    number: Number(row.number),
    title: row.title,
  } as PullRequest;
  const description = row.body ?? descriptionFromPayload(row.raw_payload_json);
  if (description !== undefined) pullRequest.description = description;
  pullRequest.url = row.url;
  pullRequest.authorId = row.author_login ?? unknownLogin;
  pullRequest.state = row.merged_at ? "merged" : row.state === "open" ? "open" : "closed";
  pullRequest.isDraft = Number(row.is_draft) === 1;
  pullRequest.createdAt = row.github_created_at ?? nowIso;
  pullRequest.updatedAt = row.github_updated_at ?? nowIso;
  pullRequest.latestCommitSha = row.latest_commit_sha ?? "";
  pullRequest.labels = facts.labels.map((label) => {
    const entry: PullRequest["labels"][number] = { name: label.name };
    if (label.color !== null) entry.color = label.color;
    if (label.description !== null) entry.description = label.description;
    return entry;
  });
  pullRequest.assigneeIds = facts.assignees.map((assignee) => assignee.login);
  const additions = integerOrUndefined(row.additions);
  if (additions !== undefined) pullRequest.additions = additions;
  const deletions = integerOrUndefined(row.deletions);
  if (deletions !== undefined) pullRequest.deletions = deletions;
  const changedFiles = integerOrUndefined(row.changed_files);
  if (changedFiles !== undefined) pullRequest.changedFiles = changedFiles;
  const checks = parseStatusCheckSummary(row.status_check_summary_json);
  if (checks !== undefined) pullRequest.statusCheckRollup = checks;
  pullRequest.requestedReviewerIds = requestedReviewerIds;
  pullRequest.reviewRequests = reviewRequests;
  pullRequest.comments = [...facts.issueComments, ...facts.reviewComments].map((comment): PullRequestComment => ({
    id: comment.id,
    authorId: comment.author_login,
    createdAt: comment.created_at_github,
  }));
  pullRequest.reviews = facts.reviews.map((review) => {
    const entry: PullRequestReview = {
      id: review.id,
      reviewerId: review.reviewer_login,
      decision: reviewDecision(review.decision),
      submittedAt: review.submitted_at,
    };
    if (review.commit_sha !== null) entry.commitSha = review.commit_sha;
    if (typeof review.body === "string") entry.body = review.body;
    return entry;
  });
  pullRequest.threads = facts.threads.map((thread) => {
    const entry = {
      id: thread.id,
      isResolved: Number(thread.is_resolved) === 1,
      isOutdated: Number(thread.is_outdated) === 1,
      participantIds: participantsByThread.get(thread.id) ?? [],
    } as ReviewThread;
    if (thread.last_actor_login !== null) entry.lastActorId = thread.last_actor_login;
    if (thread.file_path !== null) entry.filePath = thread.file_path;
    const line = integerOrUndefined(thread.line);
    if (line !== undefined) entry.line = line;
    const startLine = integerOrUndefined(thread.start_line);
    if (startLine !== undefined) entry.startLine = startLine;
    if (thread.diff_side === "old" || thread.diff_side === "new") entry.side = thread.diff_side;
    entry.lastActivityAt = thread.last_activity_at;
    return entry;
  });
  pullRequest.activity = facts.activity.map((event) => {
    const entry: ActivityEvent = {
      id: event.id,
      type: event.event_type,
      actorId: event.actor_login,
      occurredAt: event.occurred_at,
      title: event.title,
    };
    if (typeof event.body === "string") entry.body = event.body;
    const url = textOrUndefined(event.url);
    if (url !== undefined) entry.url = url;
    const diffUrl = textOrUndefined(event.diff_url);
    if (diffUrl !== undefined) entry.diffUrl = diffUrl;
    return entry;
  });
  return pullRequest;
}

/**
 * The selected pull requests in row order, and whether the list was cut at its
 * limit, each with its children in one select. A list is read as the board
 * uses it: without review and event bodies or event links; one pull request is
 * read whole, as the detail and the AI features take it. Team review requests
 * are never part of the record.
 */
export async function loadPullRequestList(
  database: Database,
  selection: PullRequestSelection,
  now: number,
): Promise<{ pullRequests: PullRequest[]; limited: boolean }> {
  const { rows, limited } = await selectPullRequestJson(database, selection);
  return { pullRequests: rows.map((row) => buildPullRequest(row, row, now)), limited };
}

/** The selected pull requests in row order. */
export async function loadPullRequests(
  database: Database,
  selection: PullRequestSelection,
  now: number,
): Promise<PullRequest[]> {
  return (await loadPullRequestList(database, selection, now)).pullRequests;
}
