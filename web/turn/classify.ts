// Whose turn is a pull request on, and why. Pure: the current time comes in
// with the context, and every time is compared through the strict ISO reader.

import { compareIsoTimes, parseIsoTime } from "./time";
import type {
  ActivityEvent,
  ClassificationContext,
  Evidence,
  InboxItem,
  PullRequest,
  PullRequestReview,
  ReviewThread,
  Turn,
  TurnOwner,
  WorkflowState,
} from "./types";

const dayMs = 86_400_000;

/** Logins that differ only in letter case are the same person. */
export function sameLogin(a: unknown, b: unknown): boolean {
  return typeof a === "string" && typeof b === "string" && a.toLowerCase() === b.toLowerCase();
}

/** Strictly later; false whenever either side is not a valid time. */
function isAfter(time: string | null | undefined, reference: string | null | undefined): boolean {
  const t = parseIsoTime(time);
  const r = parseIsoTime(reference);
  return t !== undefined && r !== undefined && t > r;
}

/** The text whose instant is latest, skipping invalid times; ties keep the first. */
export function latestTimestamp(times: readonly (string | null | undefined)[]): string | undefined {
  let best: string | undefined;
  let bestMs = -Infinity;
  for (const time of times) {
    const ms = parseIsoTime(time);
    if (ms !== undefined && ms > bestMs) {
      best = time as string;
      bestMs = ms;
    }
  }
  return best;
}

function sortedByTime<T>(entries: readonly T[], timeOf: (entry: T) => string | undefined, direction: 1 | -1): T[] {
  // Each time is read once; invalid times sort as the oldest and equal to each other.
  const decorated = entries.map((entry, index) => ({ entry, index, ms: parseIsoTime(timeOf(entry)) ?? -Infinity }));
  decorated.sort((a, b) => (a.ms === b.ms ? a.index - b.index : a.ms < b.ms ? -direction : direction));
  return decorated.map(({ entry }) => entry);
}

/** Newest first by time; equal (or equally invalid) times keep the list order. */
export function newestFirst<T>(entries: readonly T[], timeOf: (entry: T) => string | undefined): T[] {
  return sortedByTime(entries, timeOf, -1);
}

/** Oldest first by time; equal (or equally invalid) times keep the list order. */
export function oldestFirst<T>(entries: readonly T[], timeOf: (entry: T) => string | undefined): T[] {
  return sortedByTime(entries, timeOf, 1);
}

/** The entry of that type with the latest time; among equal times the one listed first. */
export function latestActivityOfType(pullRequest: PullRequest, type: string): ActivityEvent | undefined {
  let best: ActivityEvent | undefined;
  for (const entry of pullRequest.activity) {
    if (entry.type !== type) continue;
    if (!best || compareIsoTimes(entry.occurredAt, best.occurredAt) > 0) best = entry;
  }
  return best;
}

/** The latest instant at which the viewer reviewed or commented anywhere on the pull request. */
export function latestViewerResponseMs(pullRequest: PullRequest, viewerId: string): number | undefined {
  let latest: number | undefined;
  const consider = (login: string, time: string) => {
    if (!sameLogin(login, viewerId)) return;
    const ms = parseIsoTime(time);
    if (ms !== undefined && (latest === undefined || ms > latest)) latest = ms;
  };
  for (const review of pullRequest.reviews) consider(review.reviewerId, review.submittedAt);
  for (const comment of pullRequest.comments ?? []) consider(comment.authorId, comment.createdAt);
  return latest;
}

function respondedAfter(latestResponseMs: number | undefined, time: string | null | undefined): boolean {
  const ms = parseIsoTime(time);
  return ms !== undefined && latestResponseMs !== undefined && latestResponseMs > ms;
}

/** Did the viewer review or comment anywhere on the pull request strictly after the time? */
export function viewerRespondedSince(
  pullRequest: PullRequest,
  viewerId: string,
  time: string | null | undefined,
): boolean {
  return respondedAfter(latestViewerResponseMs(pullRequest, viewerId), time);
}

export function countUnseenActivity(pullRequest: PullRequest, lastSeenAt: string | undefined): number {
  if (lastSeenAt === undefined) return pullRequest.activity.length;
  return pullRequest.activity.filter((entry) => isAfter(entry.occurredAt, lastSeenAt)).length;
}

export function isStale(updatedAt: string, now: string, staleAfterDays: number): boolean {
  const updated = parseIsoTime(updatedAt);
  const current = parseIsoTime(now);
  if (updated === undefined || current === undefined) return false;
  return current - updated >= staleAfterDays * dayMs;
}

/** The viewer's review with the latest submission; the first listed wins on equal times. */
function latestViewerReview(pullRequest: PullRequest, viewerId: string): PullRequestReview | undefined {
  let best: PullRequestReview | undefined;
  for (const review of pullRequest.reviews) {
    if (!sameLogin(review.reviewerId, viewerId)) continue;
    if (!best || compareIsoTimes(review.submittedAt, best.submittedAt) > 0) best = review;
  }
  return best;
}

/** The head moved since the review: its commit is known and is not the head (an empty head counts as moved). */
export function headMovedSince(review: PullRequestReview | undefined, latestCommitSha: string): boolean {
  const reviewed = review?.commitSha;
  return typeof reviewed === "string" && reviewed !== "" && reviewed !== latestCommitSha;
}

/**
 * An unresolved thread with the viewer whose last word is someone else's and
 * that the viewer has not answered. Pass `latestResponseMs` (from
 * latestViewerResponseMs) when testing many threads of one pull request.
 */
export function threadAwaitsViewer(
  pullRequest: PullRequest,
  thread: ReviewThread,
  viewerId: string,
  latestResponseMs: number | undefined = latestViewerResponseMs(pullRequest, viewerId),
): boolean {
  return (
    !thread.isResolved &&
    thread.participantIds.some((id) => sameLogin(id, viewerId)) &&
    !sameLogin(thread.lastActorId, viewerId) &&
    !respondedAfter(latestResponseMs, thread.lastActivityAt)
  );
}

function evidence(id: string, label: string, occurredAt?: string, actorId?: string): Evidence {
  const entry: Evidence = { id, label };
  if (occurredAt !== undefined) entry.occurredAt = occurredAt;
  if (actorId !== undefined) entry.actorId = actorId;
  return entry;
}

function turn(owner: TurnOwner, since: string | undefined): Turn {
  return since === undefined ? { owner } : { owner, since };
}

function yourReviewEvidence(review: PullRequestReview, viewerId: string): Evidence {
  const label =
    review.decision === "approved"
      ? "You approved this pull request."
      : review.decision === "changes_requested"
        ? "You requested changes."
        : "You reviewed this pull request.";
  return evidence("your_review", label, review.submittedAt, viewerId);
}

function pushedAfterReviewEvidence(pullRequest: PullRequest, review: PullRequestReview): Evidence {
  const commits = oldestFirst(
    pullRequest.activity.filter((entry) => entry.type === "commit" && isAfter(entry.occurredAt, review.submittedAt)),
    (entry) => entry.occurredAt,
  );
  const first = commits[0];
  const label =
    commits.length === 0
      ? "New commits were pushed after your review."
      : commits.length === 1
        ? "The author pushed 1 commit after your review."
        : `The author pushed ${commits.length} commits after your review.`;
  return evidence("pushed_after_review", label, first?.occurredAt, first?.actorId ?? pullRequest.authorId);
}

interface Decision {
  workflowState: WorkflowState;
  reason: string;
  turn: Turn;
  evidence: Evidence[];
  unansweredReviewRequest?: boolean;
}

function decide(pullRequest: PullRequest, context: ClassificationContext): Decision {
  const viewer = context.viewerId;

  if (pullRequest.state !== "open") {
    return {
      workflowState: "inactive",
      reason: "This pull request is no longer open.",
      turn: turn("none", pullRequest.updatedAt),
      evidence: [evidence("closed", `This pull request was ${pullRequest.state}.`, pullRequest.updatedAt)],
    };
  }

  if (pullRequest.isDraft) {
    const draftedAt = latestActivityOfType(pullRequest, "converted_to_draft")?.occurredAt ?? pullRequest.createdAt;
    return {
      workflowState: "watching",
      reason: "This pull request is still a draft.",
      turn: turn("author", draftedAt),
      evidence: [evidence("draft", "The author is still preparing this draft.", draftedAt, pullRequest.authorId)],
    };
  }

  const requestTime = latestTimestamp(
    (pullRequest.reviewRequests ?? [])
      .filter((request) => sameLogin(request.reviewerId, viewer))
      .map((request) => request.requestedAt),
  );
  const requestActivity = latestActivityOfType(pullRequest, "review_request");
  const latestReview = latestViewerReview(pullRequest, viewer);
  const headMoved = headMovedSince(latestReview, pullRequest.latestCommitSha);
  const requested = pullRequest.requestedReviewerIds.some((id) => sameLogin(id, viewer));

  if (requested && !viewerRespondedSince(pullRequest, viewer, requestTime)) {
    const since = requestTime ?? requestActivity?.occurredAt;
    return {
      workflowState: "needs_review",
      reason: "Your review was requested and you have not responded yet.",
      turn: turn("viewer", since),
      evidence: [evidence("requested", "Your review was requested.", since, requestActivity?.actorId)],
      unansweredReviewRequest: true,
    };
  }

  if (latestReview?.decision === "changes_requested") {
    if (headMoved) {
      const pushed = pushedAfterReviewEvidence(pullRequest, latestReview);
      return {
        workflowState: "updated_since_review",
        reason: "The author pushed commits after your requested changes.",
        turn: turn("viewer", pushed.occurredAt),
        evidence: [yourReviewEvidence(latestReview, viewer), pushed],
      };
    }
    const known = typeof latestReview.commitSha === "string" && latestReview.commitSha !== "";
    return {
      workflowState: "waiting_on_author",
      reason: known
        ? "You requested changes and the author has not pushed since."
        : "You requested changes; the reviewed commit is unknown.",
      turn: turn("author", latestReview.submittedAt),
      evidence: [
        yourReviewEvidence(latestReview, viewer),
        evidence(
          "no_push",
          known
            ? "The author has not pushed since your review."
            : "The commit you reviewed is unknown, so pushes cannot be detected.",
          undefined,
          pullRequest.authorId,
        ),
      ],
    };
  }

  if (requested) {
    const since = requestActivity?.occurredAt;
    return {
      workflowState: "needs_review",
      reason: "You are requested as a reviewer.",
      turn: turn("viewer", since),
      evidence: [evidence("requested", "Your review was requested.", since, requestActivity?.actorId)],
    };
  }

  if (latestReview && headMoved) {
    const pushed = pushedAfterReviewEvidence(pullRequest, latestReview);
    return {
      workflowState: "updated_since_review",
      reason: "New commits were pushed after your last review.",
      turn: turn("viewer", pushed.occurredAt),
      evidence: [yourReviewEvidence(latestReview, viewer), pushed],
    };
  }

  const latestResponse = latestViewerResponseMs(pullRequest, viewer);
  const awaiting = pullRequest.threads.filter((thread) =>
    threadAwaitsViewer(pullRequest, thread, viewer, latestResponse),
  );
  if (awaiting.length > 0) {
    const since = latestTimestamp(awaiting.map((thread) => thread.lastActivityAt));
    const label =
      awaiting.length === 1
        ? "1 unresolved review thread awaits your reply."
        : `${awaiting.length} unresolved review threads await your reply.`;
    return {
      workflowState: "needs_thread_attention",
      reason: "An unresolved review thread awaits your reply.",
      turn: turn("viewer", since),
      evidence: [evidence("open_threads", label, since)],
    };
  }

  if (latestReview?.decision === "approved") {
    return {
      workflowState: "approved",
      reason: "You already approved this pull request.",
      turn: turn("none", latestReview.submittedAt),
      evidence: [yourReviewEvidence(latestReview, viewer)],
    };
  }

  if (isStale(pullRequest.updatedAt, context.now, context.staleAfterDays)) {
    const days = String(context.staleAfterDays);
    return {
      workflowState: "stale",
      reason: `No activity for ${days} days.`,
      turn: turn("none", pullRequest.updatedAt),
      evidence: [evidence("stale", `Nothing has happened here for at least ${days} days.`, pullRequest.updatedAt)],
    };
  }

  return {
    workflowState: "watching",
    reason: "No reviewer action is currently required.",
    turn: turn("none", pullRequest.updatedAt),
    evidence: [evidence("watching", "No reviewer action is currently required.")],
  };
}

/** Classifies one pull request for the viewer of the context. Never fails. */
export function classifyPullRequest(pullRequest: PullRequest, context: ClassificationContext): InboxItem {
  const seen = context.lastSeenAtByPullRequestId;
  const lastSeenAt = Object.hasOwn(seen, pullRequest.id) ? seen[pullRequest.id] : undefined;
  const decision = decide(pullRequest, context);
  const item: InboxItem = {
    pullRequest,
    workflowState: decision.workflowState,
    reason: decision.reason,
    turn: decision.turn,
    evidence: decision.evidence,
    unseenActivityCount: countUnseenActivity(pullRequest, lastSeenAt),
    unansweredReviewRequest: decision.unansweredReviewRequest ?? false,
  };
  if (lastSeenAt !== undefined) item.lastSeenAt = lastSeenAt;
  return item;
}
