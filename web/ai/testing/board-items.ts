// Small board items and dashboard input items for the AI tests.

import type { BoardItem } from "../../turn/board-item";
import { orderedInputItem } from "../dashboard/input";
import type { DashboardInputItem } from "../dashboard/types";

export function boardItem(overrides: Partial<BoardItem> & { id?: string } = {}): BoardItem {
  const number = overrides.number ?? 1;
  return {
    id: `github:octo~app:${number}`,
    repository: "octo/app",
    number,
    title: `Change ${number}`,
    authorLogin: "alice",
    labels: [],
    assignees: [],
    url: `https://github.com/octo/app/pull/${number}`,
    state: "open",
    workflowState: "needs_review",
    laneId: "needs_review",
    unansweredReviewRequest: false,
    reason: "You were asked to review.",
    evidence: [],
    waitingOn: "you",
    waitingAge: "2h",
    waitingSinceAtIso: "2024-05-10T10:00:00Z",
    waitingUrgency: "none",
    turnInferred: false,
    updatedAt: "2h ago",
    updatedAtIso: "2024-05-10T10:00:00Z",
    openedAt: "3d ago",
    lastSeenAt: "not seen yet",
    userLastReviewDecision: "pending",
    approvalStale: false,
    reviewRounds: 0,
    otherReviewers: [],
    unseenEventCount: 0,
    newCommitCount: 0,
    newReplyCount: 0,
    unresolvedThreadCount: 0,
    totalThreadCount: 0,
    reviewThreads: [],
    activityEvents: [],
    ...overrides,
  };
}

export function inputItem(overrides: Partial<DashboardInputItem> = {}): DashboardInputItem {
  const number = overrides.number ?? 1;
  return orderedInputItem({
    id: `github:octo~app:${number}`,
    repository: "octo/app",
    number,
    title: `Change ${number}`,
    authorLogin: "alice",
    waitingOn: "you",
    waitingAge: "2h",
    waitingUrgency: "none",
    isStalled: false,
    openedAt: "3d ago",
    updatedAt: "2h ago",
    updatedAtIso: "2024-05-10T10:00:00Z",
    state: "open",
    reason: "You were asked to review.",
    newCommitCount: 0,
    newReplyCount: 0,
    viewerNeverLooked: true,
    unresolvedThreadCount: 0,
    totalThreadCount: 0,
    awaitingYourReplyCount: 0,
    reviewRounds: 0,
    approvalStale: false,
    userLastReviewDecision: "pending",
    labels: [],
    otherReviewers: [],
    unseenEvents: [],
    unresolvedThreads: [],
    ...overrides,
  });
}
