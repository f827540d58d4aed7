// The compact, ordered record of the open board items that every AI feature of
// the board receives. Pure: the board items already carry their age texts.

import type { BoardItem } from "../../turn/board-item";
import { parseIsoTime } from "../../turn/time";
import { dashboardInputItemKeys, type DashboardInput, type DashboardInputItem, type DashboardMetrics } from "./types";

export const maxDashboardItems = 30;
const maxUnseenEvents = 8;
const maxUnresolvedThreads = 4;
const maxLabels = 6;

export function isStalledItem(item: Pick<BoardItem, "workflowState" | "waitingUrgency">): boolean {
  return item.workflowState === "stale" || item.waitingUrgency === "overdue";
}

function waitingRank(item: BoardItem): number {
  return item.waitingOn === "you" ? 0 : item.waitingOn === "author" ? 1 : 2;
}

function urgencyRank(item: BoardItem): number {
  if (item.waitingUrgency === "overdue") return 0;
  if (item.workflowState === "stale") return 1;
  if (item.waitingUrgency === "elevated") return 2;
  return 3;
}

/** Later update first; a time that does not parse sorts after every one that does. */
function compareUpdated(a: BoardItem, b: BoardItem): number {
  const left = parseIsoTime(a.updatedAtIso);
  const right = parseIsoTime(b.updatedAtIso);
  if (left === right) return 0;
  if (left === undefined) return 1;
  if (right === undefined) return -1;
  return right - left;
}

/** The AI input order; separate from the inbox and tray orders. */
export function compareForAiInput(a: BoardItem, b: BoardItem): number {
  return (
    Number(b.unansweredReviewRequest) - Number(a.unansweredReviewRequest) ||
    waitingRank(a) - waitingRank(b) ||
    urgencyRank(a) - urgencyRank(b) ||
    b.unseenEventCount - a.unseenEventCount ||
    compareUpdated(a, b) ||
    a.repository.localeCompare(b.repository) ||
    a.number - b.number
  );
}

/** One input item, members in their listed order and absent ones left out. */
export function orderedInputItem(fields: DashboardInputItem): DashboardInputItem {
  const item: Record<string, unknown> = {};
  for (const key of dashboardInputItemKeys) {
    const value = fields[key];
    if (value !== undefined && value !== null) item[key] = value;
  }
  return item as unknown as DashboardInputItem;
}

export function dashboardInputItem(board: BoardItem): DashboardInputItem {
  const unresolved = board.reviewThreads.filter((thread) => thread.status === "unresolved");
  const since = board.sinceLastReview;
  return orderedInputItem({
    id: board.id,
    repository: board.repository,
    number: board.number,
    title: board.title,
    description: board.description === "" ? undefined : board.description,
    authorLogin: board.authorLogin,
    waitingOn: board.waitingOn,
    waitingAge: board.waitingAge,
    waitingUrgency: board.waitingUrgency,
    isStalled: isStalledItem(board),
    openedAt: board.openedAt,
    updatedAt: board.updatedAt,
    updatedAtIso: board.updatedAtIso,
    state: "open",
    reason: board.reason,
    turnRationale: board.turnRationale,
    turnConfidence: board.turnConfidence,
    additions: board.size?.additions,
    deletions: board.size?.deletions,
    fileCount: board.size?.fileCount,
    newCommitCount: board.newCommitCount,
    newReplyCount: board.newReplyCount,
    viewerNeverLooked: board.sinceYouLookedAtIso === undefined,
    unresolvedThreadCount: board.unresolvedThreadCount,
    totalThreadCount: board.totalThreadCount,
    awaitingYourReplyCount: unresolved.filter((thread) => thread.awaitingYourReply).length,
    reviewRounds: board.reviewRounds,
    checksState: board.checks?.state,
    approvalStale: board.approvalStale,
    userLastReviewDecision: board.userLastReviewDecision,
    labels: board.labels.slice(0, maxLabels).map((label) => label.name),
    otherReviewers: board.otherReviewers.map((reviewer) => ({ login: reviewer.login, decision: reviewer.decision })),
    sinceLastReview: since && {
      decision: since.decision,
      reviewedAt: since.reviewedAt,
      commitCount: since.commits.length,
      replyCount: since.replyCount,
      threadsResolvedCount: since.threadsResolvedCount,
    },
    unseenEvents: board.activityEvents
      .filter((event) => event.isNew)
      .slice(0, maxUnseenEvents)
      .map((event) => `${event.actor} ${event.action}`),
    unresolvedThreads: unresolved.slice(0, maxUnresolvedThreads).map((thread) =>
      thread.lastActorLogin === undefined
        ? { excerpt: thread.excerpt, awaitingYourReply: thread.awaitingYourReply }
        : {
            excerpt: thread.excerpt,
            lastActorLogin: thread.lastActorLogin,
            awaitingYourReply: thread.awaitingYourReply,
          },
    ),
  });
}

/** The open items in the AI input order, cut to 30, with the metrics over all open items. */
export function buildDashboardInput(
  items: readonly BoardItem[],
  options: { sinceVisitLabel?: string } = {},
): DashboardInput {
  const open = items.filter((item) => item.state === "open");
  const sorted = [...open].sort(compareForAiInput);
  const metrics: DashboardMetrics = {
    openReviewCount: open.length,
    repositoryCount: new Set(open.map((item) => item.repository)).size,
    yourMoveCount: open.filter((item) => item.waitingOn === "you").length,
    waitingOnAuthorCount: open.filter((item) => item.waitingOn === "author").length,
    stalledCount: open.filter(isStalledItem).length,
    omittedCount: Math.max(0, sorted.length - maxDashboardItems),
  };
  if (options.sinceVisitLabel !== undefined) metrics.sinceVisitLabel = options.sinceVisitLabel;
  return { metrics, items: sorted.slice(0, maxDashboardItems).map(dashboardInputItem) };
}
