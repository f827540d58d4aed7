// Small builders for turn-model tests: one open pull request by "octo" that the
// viewer "mona" may review, plus entries to add to it.

import type { ActivityEvent, PullRequest, PullRequestReview, ReviewThread } from "../types";

export const viewer = "mona";
export const author = "octo";

export function basePullRequest(overrides: Partial<PullRequest> = {}): PullRequest {
  return {
    id: "github:octo~app:1",
    repository: "octo/app",
    number: 1,
    title: "Fix the parser",
    url: "https://github.com/octo/app/pull/1",
    authorId: author,
    state: "open",
    isDraft: false,
    createdAt: "2024-05-01T09:00:00Z",
    updatedAt: "2024-05-09T12:00:00Z",
    latestCommitSha: "bbb",
    labels: [],
    assigneeIds: [],
    requestedReviewerIds: [],
    reviewRequests: [],
    comments: [],
    reviews: [],
    threads: [],
    activity: [],
    ...overrides,
  };
}

export function review(
  decision: PullRequestReview["decision"],
  submittedAt: string,
  commitSha?: string,
  reviewerId = viewer,
): PullRequestReview {
  const entry: PullRequestReview = {
    id: `review-${reviewerId}-${submittedAt}-${decision}`,
    reviewerId,
    decision,
    submittedAt,
  };
  if (commitSha !== undefined) entry.commitSha = commitSha;
  return entry;
}

export function activity(type: string, occurredAt: string, actorId = author, title?: string): ActivityEvent {
  return {
    id: `${type}:${occurredAt}:${actorId}`,
    type,
    actorId,
    occurredAt,
    title: title ?? `${actorId} did ${type}`,
  };
}

export function thread(lastActivityAt: string, overrides: Partial<ReviewThread> = {}): ReviewThread {
  return {
    id: `thread-${lastActivityAt}`,
    isResolved: false,
    participantIds: [viewer, author],
    lastActorId: author,
    lastActivityAt,
    ...overrides,
  };
}
