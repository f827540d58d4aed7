// Records of the AI dashboard. Optional members are left out, never undefined
// or null, and every object is built in the order its fields are listed here:
// the prompt, the fingerprints and the query keys read them in that order.

import type { CheckState, ReviewDecision, WaitingOn, WaitingUrgency } from "../../turn/types";

export type DiscussionSource = "issue_comment" | "review_comment" | "review";

export interface DiscussionExcerpt {
  actor: string;
  body: string;
  occurredAt: string;
  source: DiscussionSource;
  filePath?: string;
  line?: number;
}

export interface DashboardMetrics {
  openReviewCount: number;
  repositoryCount: number;
  yourMoveCount: number;
  waitingOnAuthorCount: number;
  stalledCount: number;
  omittedCount: number;
  sinceVisitLabel?: string;
}

export interface DashboardSinceLastReview {
  decision: ReviewDecision;
  reviewedAt: string;
  commitCount: number;
  replyCount: number;
  threadsResolvedCount: number;
}

export interface DashboardThread {
  excerpt: string;
  lastActorLogin?: string;
  awaitingYourReply: boolean;
}

export interface DashboardInputItem {
  id: string;
  repository: string;
  number: number;
  title: string;
  description?: string;
  authorLogin: string;
  waitingOn: WaitingOn;
  waitingAge: string;
  waitingUrgency: WaitingUrgency;
  isStalled: boolean;
  openedAt: string;
  updatedAt: string;
  updatedAtIso: string;
  state: "open";
  reason: string;
  /** Set by the data layer when it applies an AI turn verdict. */
  turnInferred?: boolean;
  turnRationale?: string;
  turnConfidence?: string;
  additions?: number;
  deletions?: number;
  fileCount?: number;
  newCommitCount: number;
  newReplyCount: number;
  viewerNeverLooked: boolean;
  unresolvedThreadCount: number;
  totalThreadCount: number;
  awaitingYourReplyCount: number;
  reviewRounds: number;
  checksState?: CheckState;
  approvalStale: boolean;
  userLastReviewDecision: ReviewDecision | "pending";
  labels: string[];
  otherReviewers: { login: string; decision: ReviewDecision | "pending" }[];
  sinceLastReview?: DashboardSinceLastReview;
  unseenEvents: string[];
  unresolvedThreads: DashboardThread[];
  discussionExcerpts?: DiscussionExcerpt[];
}

/** The members of an input item in their order. */
export const dashboardInputItemKeys = [
  "id",
  "repository",
  "number",
  "title",
  "description",
  "authorLogin",
  "waitingOn",
  "waitingAge",
  "waitingUrgency",
  "isStalled",
  "openedAt",
  "updatedAt",
  "updatedAtIso",
  "state",
  "reason",
  "turnInferred",
  "turnRationale",
  "turnConfidence",
  "additions",
  "deletions",
  "fileCount",
  "newCommitCount",
  "newReplyCount",
  "viewerNeverLooked",
  "unresolvedThreadCount",
  "totalThreadCount",
  "awaitingYourReplyCount",
  "reviewRounds",
  "checksState",
  "approvalStale",
  "userLastReviewDecision",
  "labels",
  "otherReviewers",
  "sinceLastReview",
  "unseenEvents",
  "unresolvedThreads",
  "discussionExcerpts",
] as const satisfies readonly (keyof DashboardInputItem)[];

export interface DashboardInput {
  metrics: DashboardMetrics;
  items: DashboardInputItem[];
}

export const agendaKinds = ["quick_recheck", "reply_needed", "first_pass", "judgment_call", "nudge_author"] as const;
export type AgendaKind = (typeof agendaKinds)[number];

export interface AgendaEntry {
  pullRequestId: string;
  kind: AgendaKind;
  why: string;
}

export interface StartHere {
  headline: string;
  entries: AgendaEntry[];
  remainder?: string;
}

export interface WhatMovedEntry {
  pullRequestId: string;
  actor: string;
  headline: string;
  consequence: string;
}

export interface WhatMoved {
  entries: WhatMovedEntry[];
}

export interface DashboardCard {
  pullRequestId: string;
  summary: string;
  sinceYouLooked: string;
  nextAction: string;
}

export interface AnswerCard extends DashboardCard {
  machineSummary: string;
}

export interface AiDashboardContent {
  startHere: StartHere;
  whatMoved: WhatMoved;
  cards: AnswerCard[];
}

export interface CachedCardInfo {
  fingerprint: string;
  hasSummary: boolean;
}
