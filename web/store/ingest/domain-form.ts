// The domain form of a fetched pull request: GitHub's snapshot shapes mapped
// to what the rest of the program reads back, with the reviews worth keeping
// and the activity timeline synthesised from the facts.

import type {
  CheckRunConclusion,
  CheckRunStatus,
  FullPullRequestSnapshot,
  SnapshotReview,
  SnapshotThread,
  SnapshotThreadComment,
} from "./snapshot";
import { publicWebBaseUrl } from "../settings/github-connection";
import { withoutUndefined } from "../../turn/records";
import { compareIsoTimes } from "../../turn/time";
import type { ActivityEvent, PullRequest, PullRequestLabel, PullRequestReview, ReviewThread } from "../../turn/types";
import { makePullRequestId, stableId, trimOrUndefined, unknownLogin } from "../ids";

export const untitledPullRequest = "Untitled pull request";
const keptNewestReviews = 20;

export interface MappedCheckRun {
  id: string;
  name: string;
  appSlug?: string;
  headSha: string;
  status: CheckRunStatus;
  conclusion?: CheckRunConclusion;
  startedAt?: string;
  completedAt?: string;
  detailsUrl?: string;
}

/** The domain pull request with the members only the ingest uses. */
export interface MappedPullRequest extends PullRequest {
  reviewRequests: NonNullable<PullRequest["reviewRequests"]>;
  closedAt?: string;
  mergedAt?: string;
  baseRef?: string;
  headRef?: string;
  mergeableState?: string;
  reviewDecision?: "approved" | "changes_requested" | "review_required";
  checkRuns: MappedCheckRun[];
}

export interface MappedReviewComment {
  id: string;
  reviewThreadId: string;
  githubNodeId: string;
  authorLogin: string;
  body: string;
  filePath?: string;
  line?: number;
  createdAt: string;
  updatedAt?: string;
  url?: string;
  rawPayload: SnapshotThreadComment & { review_thread_id: string };
}

function textOrUndefined(value: unknown): string | undefined {
  return typeof value === "string" && value.length > 0 ? value : undefined;
}

function numberOrUndefined(value: unknown): number | undefined {
  return typeof value === "number" && Number.isFinite(value) ? value : undefined;
}

/** Six hexadecimal digits in lower case, after one leading "#" is removed; anything else is no colour. */
export function normalizeLabelColor(color: string | null | undefined): string | undefined {
  if (typeof color !== "string") return undefined;
  const trimmed = color.replace(/^#/, "").trim();
  return /^[0-9a-fA-F]{6}$/.test(trimmed) ? trimmed.toLowerCase() : undefined;
}

export function repositoryWebUrl(snapshot: FullPullRequestSnapshot): string {
  return textOrUndefined(snapshot.repository.html_url) ?? `${publicWebBaseUrl}/${snapshot.repository.full_name}`;
}

export function pullRequestWebUrl(snapshot: FullPullRequestSnapshot): string {
  const number = snapshot.pull_request.number ?? 0;
  return textOrUndefined(snapshot.pull_request.html_url) ?? `${repositoryWebUrl(snapshot)}/pull/${number}`;
}

export function reviewId(review: SnapshotReview): string | undefined {
  if (textOrUndefined(review.node_id)) return review.node_id as string;
  if (typeof review.id === "number" || (typeof review.id === "string" && review.id.length > 0))
    return String(review.id);
  return undefined;
}

/**
 * Whether a review was submitted. The viewer's own draft review (PENDING) is
 * visible to its author only and is no decision yet, so it is never stored.
 */
export function isSubmittedReview(review: SnapshotReview): boolean {
  return (review.state ?? "").toUpperCase() !== "PENDING";
}

/**
 * The reviews worth keeping: the 20 newest plus the newest of every further
 * reviewer, without repeats, oldest first.
 */
export function pickReviews(reviews: readonly SnapshotReview[]): SnapshotReview[] {
  const eligible = reviews.filter(isSubmittedReview);
  const newestFirst = [...eligible].sort((a, b) => {
    if (!a.submitted_at || !b.submitted_at) return 0;
    return compareIsoTimes(b.submitted_at, a.submitted_at);
  });
  const chosen = newestFirst.slice(0, keptNewestReviews);
  const seenReviewers = new Set<string>();
  for (const review of newestFirst) {
    const login = review.user?.login;
    if (!login || seenReviewers.has(login)) continue;
    seenReviewers.add(login);
    chosen.push(review);
  }
  const seenIds = new Set<string>();
  const unique = chosen.filter((review) => {
    const id = reviewId(review) ?? "";
    if (seenIds.has(id)) return false;
    seenIds.add(id);
    return true;
  });
  return unique.sort((a, b) => {
    if (!a.submitted_at || !b.submitted_at) return 0;
    return compareIsoTimes(a.submitted_at, b.submitted_at);
  });
}

function reviewDecision(state: string | null | undefined): PullRequestReview["decision"] {
  const upper = (state ?? "").toUpperCase();
  if (upper === "APPROVED") return "approved";
  if (upper === "CHANGES_REQUESTED") return "changes_requested";
  return "commented";
}

function mapThread(thread: SnapshotThread, pullRequestUpdatedAt: string): ReviewThread {
  const comments = [...thread.comments].sort((a, b) => compareIsoTimes(a.created_at, b.created_at));
  const participantIds: string[] = [];
  for (const comment of comments) {
    const login = comment.author?.login;
    if (login && !participantIds.includes(login)) participantIds.push(login);
  }
  const last = comments.at(-1);
  const side = thread.diff_side === "LEFT" ? "old" : thread.diff_side === "RIGHT" ? "new" : undefined;
  return withoutUndefined({
    id: thread.id,
    isResolved: thread.is_resolved ?? false,
    isOutdated: thread.is_outdated ?? false,
    participantIds,
    lastActorId: textOrUndefined(last?.author?.login),
    filePath: textOrUndefined(thread.path),
    line: numberOrUndefined(thread.line),
    startLine: numberOrUndefined(thread.start_line),
    side,
    lastActivityAt: textOrUndefined(last?.created_at) ?? pullRequestUpdatedAt,
  });
}

/** The pull-request id of the snapshot's own repository and number. */
export function snapshotPullRequestId(snapshot: FullPullRequestSnapshot): string {
  return makePullRequestId(snapshot.repository.full_name, snapshot.pull_request.number ?? 0);
}

/** The timeline the board shows: the update, review requests, reviews and pushes, oldest first. */
export function synthesizeActivity(
  snapshot: FullPullRequestSnapshot,
  pickedReviews: readonly SnapshotReview[],
  now: string,
): ActivityEvent[] {
  const pull = snapshot.pull_request;
  const base = snapshotPullRequestId(snapshot);
  const author = textOrUndefined(pull.user?.login) ?? unknownLogin;
  const time = textOrUndefined(pull.updated_at) ?? now;
  const url = pullRequestWebUrl(snapshot);
  const events: ActivityEvent[] = [
    {
      id: `${base}:updated`,
      type: "pull_request",
      actorId: author,
      occurredAt: time,
      title: `${author} updated this pull request`,
      url,
      diffUrl: `${url}/files`,
    },
  ];
  for (const reviewer of pull.requested_reviewers ?? []) {
    const login = textOrUndefined(reviewer?.login);
    if (!login) continue;
    events.push({
      id: `${base}:review-request:${login}`,
      type: "review_request",
      actorId: author,
      occurredAt: time,
      title: `${author} requested review from ${login}`,
    });
  }
  for (const review of pickedReviews) {
    const login = textOrUndefined(review.user?.login);
    const id = reviewId(review);
    if (!login || !id) continue;
    const decision = reviewDecision(review.state);
    const verb =
      decision === "approved"
        ? "approved this pull request"
        : decision === "changes_requested"
          ? "requested changes"
          : "reviewed this pull request";
    events.push(
      withoutUndefined({
        id: `${base}:review:${id}`,
        type: "review",
        actorId: login,
        occurredAt: textOrUndefined(review.submitted_at) ?? time,
        title: `${login} ${verb}`,
        body: textOrUndefined(review.body),
      }),
    );
  }
  for (const commit of snapshot.commits ?? []) {
    if (!textOrUndefined(commit.sha)) continue;
    const actor = textOrUndefined(commit.author_login) ?? author;
    const headline = textOrUndefined(commit.message_headline);
    events.push({
      id: `${base}:commit:${commit.sha}`,
      type: "commit",
      actorId: actor,
      occurredAt: textOrUndefined(commit.committed_at) ?? time,
      title: `${actor} pushed ${commit.sha.slice(0, 7)}${headline ? `: ${headline}` : ""}`,
    });
  }
  // One row per id: a repeated request or commit must not fail the whole ingest.
  const seen = new Set<string>();
  const unique = events.filter((event) => !seen.has(event.id) && seen.add(event.id));
  return unique.sort((a, b) => compareIsoTimes(a.occurredAt, b.occurredAt));
}

export function mapSnapshotToPullRequest(
  snapshot: FullPullRequestSnapshot,
  now: string = new Date().toISOString(),
): MappedPullRequest {
  const pull = snapshot.pull_request;
  const number = typeof pull.number === "number" ? pull.number : 0;
  const stateText = (pull.state ?? "").toLowerCase();
  const state: PullRequest["state"] =
    pull.merged === true ? "merged" : stateText === "closed" ? "closed" : stateText === "merged" ? "merged" : "open";
  const updatedAt = textOrUndefined(pull.updated_at) ?? now;
  const requestTimes = new Map<string, string>();
  for (const request of snapshot.review_requests ?? []) {
    if (request.reviewer_login && request.requested_at)
      requestTimes.set(request.reviewer_login.toLowerCase(), request.requested_at);
  }
  const requestedReviewerIds = (pull.requested_reviewers ?? [])
    .map((reviewer) => textOrUndefined(reviewer?.login))
    .filter((login): login is string => login !== undefined);
  const picked = pickReviews(snapshot.reviews ?? []);
  const rollup = snapshot.status_check_rollup;

  const labels: PullRequestLabel[] = [];
  for (const label of pull.labels ?? []) {
    const name = textOrUndefined(label?.name);
    if (!name) continue;
    labels.push(
      withoutUndefined({
        name,
        color: normalizeLabelColor(label.color),
        description: textOrUndefined(label.description),
      }),
    );
  }

  const reviews: PullRequestReview[] = [];
  for (const review of picked) {
    const reviewerId = textOrUndefined(review.user?.login);
    const id = reviewId(review);
    if (!reviewerId || !id) continue;
    reviews.push(
      withoutUndefined({
        id,
        reviewerId,
        decision: reviewDecision(review.state),
        submittedAt: textOrUndefined(review.submitted_at) ?? now,
        commitSha: textOrUndefined(review.commit_id),
        body: textOrUndefined(review.body),
      }),
    );
  }

  return withoutUndefined({
    id: makePullRequestId(snapshot.repository.full_name, number),
    repository: snapshot.repository.full_name,
    number,
    title: typeof pull.title === "string" ? pull.title : untitledPullRequest,
    description: trimOrUndefined(pull.body),
    url: pullRequestWebUrl(snapshot),
    authorId: textOrUndefined(pull.user?.login) ?? unknownLogin,
    state,
    isDraft: pull.draft === true,
    createdAt: textOrUndefined(pull.created_at) ?? updatedAt,
    updatedAt,
    closedAt: textOrUndefined(pull.closed_at),
    mergedAt: textOrUndefined(pull.merged_at) ?? (state === "merged" ? updatedAt : undefined),
    baseRef: textOrUndefined(pull.base?.ref),
    headRef: textOrUndefined(pull.head?.ref),
    mergeableState: textOrUndefined(pull.mergeable_state),
    reviewDecision: snapshot.review_decision ?? undefined,
    latestCommitSha: textOrUndefined(pull.head?.sha) ?? "",
    labels,
    assigneeIds: (pull.assignees ?? [])
      .map((assignee) => textOrUndefined(assignee?.login))
      .filter((login): login is string => login !== undefined),
    additions: numberOrUndefined(pull.additions),
    deletions: numberOrUndefined(pull.deletions),
    changedFiles: numberOrUndefined(pull.changed_files),
    statusCheckRollup: rollup
      ? withoutUndefined({ state: rollup.state, totalCount: numberOrUndefined(rollup.total_count) })
      : undefined,
    checkRuns: (snapshot.check_runs ?? []).map((run) =>
      withoutUndefined({
        id: run.id,
        name: run.name,
        appSlug: textOrUndefined(run.app_slug),
        headSha: run.head_sha ?? "",
        status: run.status,
        conclusion: run.conclusion,
        startedAt: textOrUndefined(run.started_at),
        completedAt: textOrUndefined(run.completed_at),
        detailsUrl: textOrUndefined(run.details_url),
      }),
    ),
    requestedReviewerIds,
    reviewRequests: requestedReviewerIds.flatMap((login) => {
      const requestedAt = requestTimes.get(login.toLowerCase());
      return requestedAt ? [{ reviewerId: login, requestedAt }] : [];
    }),
    reviews,
    threads: (snapshot.review_threads ?? []).map((thread) => mapThread(thread, updatedAt)),
    activity: synthesizeActivity(snapshot, picked, now),
  });
}

/** The comments inside the snapshot's review threads that have an id, a body and a time. */
export function collectReviewComments(snapshot: FullPullRequestSnapshot): MappedReviewComment[] {
  const comments: MappedReviewComment[] = [];
  for (const thread of snapshot.review_threads ?? []) {
    for (const comment of thread.comments) {
      const id = textOrUndefined(comment.id);
      const body = trimOrUndefined(comment.body);
      const createdAt = textOrUndefined(comment.created_at);
      if (!id || !body || !createdAt) continue;
      comments.push(
        withoutUndefined({
          id: stableId(`review-comment:${id}`),
          reviewThreadId: thread.id,
          githubNodeId: id,
          authorLogin: textOrUndefined(comment.author?.login) ?? unknownLogin,
          body,
          filePath: textOrUndefined(comment.path) ?? textOrUndefined(thread.path),
          line: numberOrUndefined(comment.line) ?? numberOrUndefined(thread.line),
          createdAt,
          updatedAt: textOrUndefined(comment.updated_at),
          url: textOrUndefined(comment.url),
          rawPayload: { ...comment, review_thread_id: thread.id },
        }),
      );
    }
  }
  return comments;
}
