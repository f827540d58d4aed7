// Records of the pull-request brief, built in the listed key order with absent
// members left out.

import type { CheckState, PullRequestState, ReviewDecision, WaitingOn, WaitingUrgency } from "../../turn/types";
import type { DiscussionExcerpt } from "../dashboard/types";

export interface BriefEvent {
  type: string;
  actor: string;
  title: string;
  body?: string;
  occurredAt: string;
}

export interface BriefThread {
  filePath?: string;
  line?: number;
  status: "resolved" | "unresolved";
  awaitingYourReply: boolean;
  isOutdated: boolean;
  lastActorLogin?: string;
  participants: string[];
}

export interface BriefFile {
  path: string;
  status: string;
  additions: number;
  deletions: number;
  patch?: string;
}

export interface BriefCommit {
  sha: string;
  author: string;
  date: string;
  subject: string;
  body?: string;
}

export interface ThreadCodeContext {
  file: string;
  line: number;
  startLine?: number;
  /** Null when the file does not exist at the head commit. */
  content: string | null;
}

export interface PrBriefInput {
  repository: string;
  number: number;
  title: string;
  body?: string;
  authorLogin: string;
  viewerLogin: string;
  state: PullRequestState;
  isDraft: boolean;
  additions?: number;
  deletions?: number;
  changedFiles?: number;
  waitingOn: WaitingOn;
  waitingAge: string;
  waitingUrgency: WaitingUrgency;
  reason: string;
  userLastReviewDecision: ReviewDecision | "pending";
  approvalStale: boolean;
  reviewRounds: number;
  isStalled: boolean;
  turnRationale?: string;
  turnConfidence?: string;
  checksState?: CheckState;
  lastSeenLabel?: string;
  otherReviewers: { login: string; decision: ReviewDecision | "pending" }[];
  newEvents: BriefEvent[];
  threads: BriefThread[];
  comments: DiscussionExcerpt[];
  files: BriefFile[];
  commits?: BriefCommit[];
  threadCodeContext?: ThreadCodeContext[];
}

export const sinceYouLookedKinds = ["commit", "comment", "review", "thread", "check", "other"] as const;
export type SinceYouLookedKind = (typeof sinceYouLookedKinds)[number];

export interface PrBriefContent {
  yourMove: string;
  whatThisDoes: { overview: string };
  conversation: { overview: string; threads: { file: string; note: string }[] };
  sinceYouLooked: { kind: SinceYouLookedKind; text: string; detail?: string }[];
}
