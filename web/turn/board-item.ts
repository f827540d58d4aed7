// The display-ready card record of one classified pull request. Pure: ages and
// urgency are measured against the `now` passed in (the clock by default), so
// the same item built later can read older and more urgent.

import {
  headMovedSince,
  latestTimestamp,
  latestViewerResponseMs,
  newestFirst,
  oldestFirst,
  sameLogin,
  threadAwaitsViewer,
} from "./classify";
import { computeWaitingUrgency, defaultAttentionThresholds, formatCompactAge, formatRelativeAge } from "./inbox";
import { parseIsoTime } from "./time";
import type {
  ActivityEvent,
  Actor,
  AttentionThresholds,
  InboxItem,
  PullRequestLabel,
  PullRequestState,
  ReviewDecision,
  ReviewerInbox,
  StatusCheckRollup,
  TurnVerdict,
  WaitingOn,
  WaitingUrgency,
  WorkflowState,
} from "./types";
import { withoutUndefined as compact } from "./records";

export type LaneId = "needs_review" | "waiting_on_author" | "updated_since_review" | "approved" | "stale" | "watching";

export interface BoardEvidence {
  id: string;
  label: string;
  occurredAt?: string;
  actorLogin?: string;
}

export interface BoardPerson {
  login: string;
  name?: string;
  avatarUrl?: string;
}

export interface SinceLastReviewCommit {
  id: string;
  title: string;
  occurredAt: string;
}

export interface SinceLastReview {
  decision: ReviewDecision;
  reviewedAt: string;
  commits: SinceLastReviewCommit[];
  replyCount: number;
  threadsResolvedCount: number;
  compareUrl?: string;
}

export interface SizeSummary {
  additions: number;
  deletions: number;
  lineCount: number;
  bucket: "S" | "M" | "L" | "XL";
  fileCount?: number;
}

export interface OtherReviewer extends BoardPerson {
  decision: ReviewDecision | "pending";
}

export interface BoardReviewThread {
  id: string;
  author: string;
  status: "resolved" | "unresolved";
  authorReplied: boolean;
  excerpt: string;
  awaitingYourReply: boolean;
  isOutdated: boolean;
  lastActorLogin?: string;
  lastActorName?: string;
  lastActivityAtIso: string;
}

export interface BoardActivityEvent {
  id: string;
  type: string;
  actor: string;
  isViewer: boolean;
  actorAvatarUrl?: string;
  action: string;
  occurredAt: string;
  occurredAtIso: string;
  isNew: boolean;
  detail?: string;
  url?: string;
  diffUrl?: string;
}

export interface BoardItem {
  id: string;
  repository: string;
  number: number;
  title: string;
  description?: string;
  authorLogin: string;
  authorName?: string;
  authorAvatarUrl?: string;
  labels: PullRequestLabel[];
  assignees: BoardPerson[];
  url: string;
  state: PullRequestState;
  workflowState: WorkflowState;
  laneId: LaneId;
  unansweredReviewRequest: boolean;
  reason: string;
  evidence: BoardEvidence[];
  waitingOn: WaitingOn;
  waitingAge: string;
  waitingSinceAtIso: string;
  waitingUrgency: WaitingUrgency;
  turnInferred: boolean;
  turnRationale?: string;
  turnConfidence?: string;
  turnEvidence?: string[];
  updatedAt: string;
  updatedAtIso: string;
  openedAt: string;
  lastSeenAt: string;
  lastSeenAtIso?: string;
  sinceYouLookedAtIso?: string;
  userLastReviewDecision: ReviewDecision | "pending";
  userLastReviewAt?: string;
  sinceLastReview?: SinceLastReview;
  approvalStale: boolean;
  reviewRounds: number;
  size?: SizeSummary;
  checks?: StatusCheckRollup;
  otherReviewers: OtherReviewer[];
  unseenEventCount: number;
  newCommitCount: number;
  newReplyCount: number;
  unresolvedThreadCount: number;
  totalThreadCount: number;
  reviewThreads: BoardReviewThread[];
  activityEvents: BoardActivityEvent[];
}

export type ActorsById = ReadonlyMap<string, Actor>;

export function laneForWorkflowState(state: WorkflowState): LaneId {
  switch (state) {
    case "needs_review":
    case "waiting_on_author":
    case "approved":
    case "stale":
      return state;
    case "updated_since_review":
    case "needs_thread_attention":
      return "updated_since_review";
    case "watching":
    case "inactive":
      return "watching";
  }
}

/**
 * ".../pull/12/files" with base abc and head def becomes ".../compare/abc..def".
 * No address without a "/pull/<digits>" part, or when either commit is unknown
 * (an empty side would make a broken range).
 */
export function buildCompareUrl(pullRequestUrl: string, base: string, head: string): string | undefined {
  if (base === "" || head === "") return undefined;
  const match = /\/pull\/\d/.exec(pullRequestUrl);
  if (!match) return undefined;
  return `${pullRequestUrl.slice(0, match.index)}/compare/${base}..${head}`;
}

function sizeBucket(lineCount: number): SizeSummary["bucket"] {
  if (lineCount <= 50) return "S";
  if (lineCount <= 250) return "M";
  if (lineCount <= 1000) return "L";
  return "XL";
}

/** The action without the actor's login in front: "octocat approved this" → "approved this". */
function actionWithoutActor(title: string, login: string): string {
  const prefix = `${login} `;
  return title.toLowerCase().startsWith(prefix.toLowerCase()) ? title.slice(prefix.length) : title;
}

function threadExcerpt(filePath: string | undefined, line: number | undefined): string {
  if (!filePath) return "Review thread";
  return line === undefined || line === null ? filePath : `${filePath}:${line}`;
}

/** Builds one card. Never fails: missing people read "unknown", missing times leave fields out. */
export function buildBoardItem(
  item: InboxItem,
  actorsById: ActorsById,
  viewerId: string,
  thresholds: AttentionThresholds = defaultAttentionThresholds,
  verdict?: TurnVerdict,
  now: number = Date.now(),
): BoardItem {
  const pr = item.pullRequest;
  const actorOf = (id: string | undefined) => (id === undefined ? undefined : actorsById.get(id));
  const loginOf = (id: string | undefined) => (id === undefined || id === "" ? "unknown" : (actorOf(id)?.login ?? id));
  const person = (id: string): BoardPerson => {
    const actor = actorOf(id);
    const entry: BoardPerson = { login: loginOf(id) };
    if (actor?.name !== undefined) entry.name = actor.name;
    if (actor?.avatarUrl !== undefined) entry.avatarUrl = actor.avatarUrl;
    return entry;
  };
  const viewerKey = viewerId.toLowerCase();
  const isViewer = (id: string | undefined) =>
    id === viewerId || (typeof id === "string" && id.toLowerCase() === viewerKey);
  const relative = (time: string | undefined) => (time === undefined ? undefined : formatRelativeAge(time, now));

  const viewerReviews = newestFirst(
    pr.reviews.filter((review) => isViewer(review.reviewerId)),
    (review) => review.submittedAt,
  );
  const latestReview = viewerReviews[0];
  const lastOwnActivity = latestTimestamp(
    pr.activity.filter((entry) => isViewer(entry.actorId)).map((entry) => entry.occurredAt),
  );
  const sinceYouLooked = latestTimestamp([item.lastSeenAt, latestReview?.submittedAt, lastOwnActivity]);
  const sinceYouLookedMs = parseIsoTime(sinceYouLooked);
  // Without a reference every timed entry is new; an entry without a valid time never is.
  const isNew = (time: string | undefined) => {
    const ms = parseIsoTime(time);
    return ms !== undefined && (sinceYouLookedMs === undefined || ms > sinceYouLookedMs);
  };
  const newActivity = pr.activity.filter((entry) => !isViewer(entry.actorId) && isNew(entry.occurredAt));

  const effectiveTurn = verdict ? { owner: verdict.owner, since: verdict.sinceEventAt } : item.turn;
  const waitingOn: WaitingOn =
    effectiveTurn.owner === "viewer" ? "you" : effectiveTurn.owner === "author" ? "author" : "none";
  const waitingSince =
    effectiveTurn.since ??
    latestTimestamp(newActivity.map((entry) => entry.occurredAt)) ??
    latestReview?.submittedAt ??
    pr.updatedAt;
  const headMoved = headMovedSince(latestReview, pr.latestCommitSha);

  let sinceLastReview: SinceLastReview | undefined;
  if (latestReview) {
    const reviewedMs = parseIsoTime(latestReview.submittedAt);
    const after =
      reviewedMs === undefined
        ? []
        : pr.activity.filter((entry) => {
            const ms = parseIsoTime(entry.occurredAt);
            return ms !== undefined && ms > reviewedMs;
          });
    const commits = oldestFirst(
      after.filter((entry) => entry.type === "commit"),
      (entry) => entry.occurredAt,
    ).map((entry) => ({ id: entry.id, title: entry.title, occurredAt: formatRelativeAge(entry.occurredAt, now) }));
    const replyCount = after.filter(
      (entry) =>
        (entry.type === "comment" || entry.type === "review") && !sameLogin(entry.actorId, latestReview.reviewerId),
    ).length;
    const threadsResolvedCount = after.filter((entry) => entry.type === "thread_resolved").length;
    if (headMoved || commits.length > 0 || replyCount > 0 || threadsResolvedCount > 0) {
      sinceLastReview = compact({
        decision: latestReview.decision,
        reviewedAt: formatRelativeAge(latestReview.submittedAt, now),
        commits,
        replyCount,
        threadsResolvedCount,
        compareUrl: headMoved ? buildCompareUrl(pr.url, latestReview.commitSha ?? "", pr.latestCommitSha) : undefined,
      });
    }
  }

  // A commit strictly after a review exists exactly when the latest commit is after it.
  const latestCommitMs = parseIsoTime(
    latestTimestamp(pr.activity.filter((entry) => entry.type === "commit").map((entry) => entry.occurredAt)),
  );
  const reviewRounds = viewerReviews.filter((review) => {
    const ms = parseIsoTime(review.submittedAt);
    return (
      review.decision === "changes_requested" && ms !== undefined && latestCommitMs !== undefined && latestCommitMs > ms
    );
  }).length;

  let size: SizeSummary | undefined;
  if (pr.additions != null || pr.deletions != null) {
    const additions = pr.additions ?? 0;
    const deletions = pr.deletions ?? 0;
    const lineCount = additions + deletions;
    size = compact({
      additions,
      deletions,
      lineCount,
      bucket: sizeBucket(lineCount),
      fileCount: pr.changedFiles ?? undefined,
    });
  }

  // Repeats are dropped ignoring letter case, like every other login comparison.
  const otherReviewers: OtherReviewer[] = [];
  const listed = new Set<string>();
  const addReviewer = (id: string, decision: OtherReviewer["decision"]) => {
    const key = id.toLowerCase();
    if (listed.has(key) || isViewer(id)) return;
    listed.add(key);
    const reviewer = person(id) as OtherReviewer;
    reviewer.decision = decision;
    otherReviewers.push(reviewer);
  };
  for (const review of newestFirst(pr.reviews, (r) => r.submittedAt)) addReviewer(review.reviewerId, review.decision);
  for (const id of pr.requestedReviewerIds) addReviewer(id, "pending");

  const latestResponseMs = latestViewerResponseMs(pr, viewerId);
  const reviewThreads: BoardReviewThread[] = [
    ...pr.threads.filter((thread) => !thread.isResolved),
    ...pr.threads.filter((thread) => thread.isResolved),
  ].map((thread) => {
    const firstOther = thread.participantIds.find((id) => !isViewer(id));
    const card: BoardReviewThread = {
      id: thread.id,
      author: firstOther === undefined ? loginOf(pr.authorId) : loginOf(firstOther),
      status: thread.isResolved ? "resolved" : "unresolved",
      authorReplied: isNew(thread.lastActivityAt),
      excerpt: threadExcerpt(thread.filePath, thread.line),
      awaitingYourReply: threadAwaitsViewer(pr, thread, viewerId, latestResponseMs),
      isOutdated: thread.isOutdated ?? false,
    } as BoardReviewThread;
    if (thread.lastActorId !== undefined) {
      card.lastActorLogin = loginOf(thread.lastActorId);
      const name = actorOf(thread.lastActorId)?.name;
      if (name !== undefined) card.lastActorName = name;
    }
    card.lastActivityAtIso = thread.lastActivityAt;
    return card;
  });

  const activityEvents = newestFirst(pr.activity, (entry: ActivityEvent) => entry.occurredAt).map((entry) => {
    const actor = loginOf(entry.actorId);
    const event = { id: entry.id, type: entry.type, actor, isViewer: isViewer(entry.actorId) } as BoardActivityEvent;
    const avatarUrl = actorOf(entry.actorId)?.avatarUrl;
    if (avatarUrl !== undefined) event.actorAvatarUrl = avatarUrl;
    event.action = actionWithoutActor(entry.title, actor);
    event.occurredAt = formatRelativeAge(entry.occurredAt, now);
    event.occurredAtIso = entry.occurredAt;
    event.isNew = isNew(entry.occurredAt);
    if (entry.body !== undefined) event.detail = entry.body;
    if (entry.url !== undefined) event.url = entry.url;
    if (entry.diffUrl !== undefined) event.diffUrl = entry.diffUrl;
    return event;
  });

  return compact<BoardItem>({
    id: pr.id,
    repository: pr.repository,
    number: pr.number,
    title: pr.title,
    description: pr.description,
    authorLogin: loginOf(pr.authorId),
    authorName: actorOf(pr.authorId)?.name,
    authorAvatarUrl: actorOf(pr.authorId)?.avatarUrl,
    labels: pr.labels.map((label) => compact({ name: label.name, color: label.color, description: label.description })),
    assignees: pr.assigneeIds.map(person),
    url: pr.url,
    state: pr.state,
    workflowState: item.workflowState,
    laneId: laneForWorkflowState(item.workflowState),
    unansweredReviewRequest: item.unansweredReviewRequest,
    reason: item.reason,
    evidence: item.evidence.map((entry) =>
      compact({
        id: entry.id,
        label: entry.label,
        occurredAt: relative(entry.occurredAt),
        actorLogin: entry.actorId === undefined ? undefined : loginOf(entry.actorId),
      }),
    ),
    waitingOn,
    waitingAge: formatCompactAge(waitingSince, now),
    waitingSinceAtIso: waitingSince,
    waitingUrgency: computeWaitingUrgency(waitingOn, waitingSince, thresholds, now),
    turnInferred: verdict !== undefined,
    turnRationale: verdict?.rationale,
    turnConfidence: verdict?.confidence,
    turnEvidence: verdict ? [...verdict.evidence] : undefined,
    updatedAt: formatRelativeAge(pr.updatedAt, now),
    updatedAtIso: pr.updatedAt,
    openedAt: formatRelativeAge(pr.createdAt, now),
    lastSeenAt: item.lastSeenAt === undefined ? "not seen yet" : formatRelativeAge(item.lastSeenAt, now),
    lastSeenAtIso: item.lastSeenAt,
    sinceYouLookedAtIso: sinceYouLooked,
    userLastReviewDecision: latestReview?.decision ?? "pending",
    userLastReviewAt: relative(latestReview?.submittedAt),
    sinceLastReview,
    approvalStale: latestReview?.decision === "approved" && headMoved,
    reviewRounds,
    size,
    checks: pr.statusCheckRollup ? compact({ ...pr.statusCheckRollup }) : undefined,
    otherReviewers,
    unseenEventCount: item.unseenActivityCount,
    newCommitCount: newActivity.filter((entry) => entry.type === "commit").length,
    newReplyCount: newActivity.filter((entry) => entry.type === "comment" || entry.type === "review").length,
    unresolvedThreadCount: pr.threads.filter((thread) => !thread.isResolved).length,
    totalThreadCount: pr.threads.length,
    reviewThreads,
    activityEvents,
  });
}

/** One card per inbox item, active and inactive kept apart and in inbox order. */
export function buildBoardItems(
  inbox: ReviewerInbox,
  thresholds: AttentionThresholds = defaultAttentionThresholds,
  verdicts?: ReadonlyMap<string, TurnVerdict> | Readonly<Record<string, TurnVerdict | undefined>>,
  now: number = Date.now(),
): { items: BoardItem[]; inactiveItems: BoardItem[] } {
  const actorsById = new Map(inbox.actors.map((actor) => [actor.id, actor] as const));
  const verdictFor = (id: string): TurnVerdict | undefined => {
    if (!verdicts) return undefined;
    if (verdicts instanceof Map) return verdicts.get(id);
    const record = verdicts as Readonly<Record<string, TurnVerdict | undefined>>;
    return Object.hasOwn(record, id) ? record[id] : undefined;
  };
  const build = (item: InboxItem) =>
    buildBoardItem(item, actorsById, inbox.viewer.id, thresholds, verdictFor(item.pullRequest.id), now);
  return { items: inbox.items.map(build), inactiveItems: inbox.inactiveItems.map(build) };
}
