// The discussion of pull requests as the prompts quote it, read from the stored
// comments and reviews. Data layer: reads the database.

import type { Database } from "../../store/database";
import {
  selectIssueCommentsOf,
  selectReviewCommentsOf,
  selectReviewEventsOf,
  type IssueCommentRow,
  type ReviewCommentRow,
  type ReviewEventRow,
  type ReviewThreadRow,
} from "../../store/read-models/queries";
import type { ReviewDecision } from "../../turn/types";
import type { TurnInferenceComment } from "../turn-inference/types";
import type { DashboardInput, DiscussionExcerpt } from "./types";

const excerptsPerItem = 5;

export interface DiscussionRows {
  issueComments: readonly IssueCommentRow[];
  reviewComments: readonly ReviewCommentRow[];
  reviews: readonly ReviewEventRow[];
}

function lineOf(value: unknown): number | undefined {
  if (typeof value === "bigint") return Number(value);
  return typeof value === "number" ? value : undefined;
}

function reviewDecision(value: string): ReviewDecision {
  return value === "approved" || value === "changes_requested" ? value : "commented";
}

/**
 * The discussion with ids: issue comments, review comments, then reviews with a
 * body, sorted by time with that order kept for ties. A review comment carries
 * its thread and the thread's status when the thread is among `threads`.
 */
export function discussionWithIds(
  rows: DiscussionRows & { threads?: readonly ReviewThreadRow[] },
): TurnInferenceComment[] {
  const threadStatus = new Map(
    (rows.threads ?? []).map(
      (thread) => [thread.id, Number(thread.is_resolved) === 1 ? "resolved" : "unresolved"] as const,
    ),
  );
  const entries: TurnInferenceComment[] = [];
  for (const comment of rows.issueComments) {
    entries.push({
      id: comment.id,
      actor: comment.author_login,
      body: comment.body,
      occurredAt: comment.created_at_github,
      source: "issue_comment",
    });
  }
  for (const comment of rows.reviewComments) {
    const entry: TurnInferenceComment = {
      id: comment.id,
      actor: comment.author_login,
      body: comment.body,
      occurredAt: comment.created_at_github,
      source: "review_comment",
    };
    if (comment.review_thread_id !== null) {
      entry.reviewThreadId = comment.review_thread_id;
      const status = threadStatus.get(comment.review_thread_id);
      if (status !== undefined) entry.threadStatus = status;
    }
    if (comment.file_path !== null && comment.file_path !== undefined) entry.filePath = comment.file_path;
    const line = lineOf(comment.line);
    if (line !== undefined) entry.line = line;
    entries.push(entry);
  }
  for (const review of rows.reviews) {
    if (typeof review.body !== "string" || review.body === "") continue;
    entries.push({
      id: review.id,
      actor: review.reviewer_login,
      body: review.body,
      occurredAt: review.submitted_at,
      source: "review",
      reviewDecision: reviewDecision(review.decision),
    });
  }
  // Stable, and by text: the stored times are ISO-8601 UTC of one form.
  return entries.sort((a, b) => (a.occurredAt < b.occurredAt ? -1 : a.occurredAt > b.occurredAt ? 1 : 0));
}

/** The discussion as the dashboard quotes it: the same entries without ids, threads or decisions. */
export function discussionFromRows(rows: DiscussionRows): DiscussionExcerpt[] {
  return discussionWithIds(rows).map(
    ({ id: _id, reviewThreadId: _thread, threadStatus: _status, reviewDecision: _decision, ...excerpt }) => excerpt,
  );
}

function groupBy<T extends { pull_request_id: string }>(rows: readonly T[]): Map<string, T[]> {
  const groups = new Map<string, T[]>();
  for (const row of rows) {
    const group = groups.get(row.pull_request_id);
    if (group) group.push(row);
    else groups.set(row.pull_request_id, [row]);
  }
  return groups;
}

/** The discussion rows of several pull requests: three selects in all. */
export async function loadDiscussionRowsOf(
  database: Database,
  pullRequestIds: readonly string[],
): Promise<Map<string, DiscussionRows>> {
  const [issueComments, reviewComments, reviews] = await Promise.all([
    selectIssueCommentsOf(database, pullRequestIds),
    selectReviewCommentsOf(database, pullRequestIds),
    selectReviewEventsOf(database, pullRequestIds),
  ]);
  const issues = groupBy(issueComments);
  const comments = groupBy(reviewComments);
  const byReview = groupBy(reviews);
  return new Map(
    pullRequestIds.map((id) => [
      id,
      { issueComments: issues.get(id) ?? [], reviewComments: comments.get(id) ?? [], reviews: byReview.get(id) ?? [] },
    ]),
  );
}

/** One pull request's discussion, oldest first. */
export async function loadDiscussion(database: Database, pullRequestId: string): Promise<DiscussionExcerpt[]> {
  const rows = await loadDiscussionRowsOf(database, [pullRequestId]);
  return discussionFromRows(rows.get(pullRequestId)!);
}

/** A copy of the input whose every item carries the five newest excerpts of its discussion, oldest first. */
export async function withDiscussionExcerpts(database: Database, input: DashboardInput): Promise<DashboardInput> {
  const ids = input.items.map((item) => item.id);
  const rows = ids.length === 0 ? new Map<string, DiscussionRows>() : await loadDiscussionRowsOf(database, ids);
  return {
    metrics: { ...input.metrics },
    items: input.items.map((item) => ({
      ...item,
      discussionExcerpts: discussionFromRows(rows.get(item.id)!).slice(-excerptsPerItem),
    })),
  };
}
