// Records of turn inference, built in the listed key order with absent members
// left out: the fingerprint is the JSON of the input as built.

import type { CheckState, PullRequestState, ReviewDecision, TurnOwner } from "../../turn/types";

export interface TurnInferenceComment {
  id: string;
  actor: string;
  body: string;
  occurredAt: string;
  source: "issue_comment" | "review_comment" | "review";
  reviewThreadId?: string;
  threadStatus?: "resolved" | "unresolved";
  filePath?: string;
  line?: number;
  reviewDecision?: ReviewDecision;
}

export interface TurnInferenceThread {
  id: string;
  status: "unresolved";
  isOutdated: boolean;
  filePath?: string;
  line?: number;
  lastActorLogin?: string;
  lastActivityAt: string;
  participants: string[];
}

export interface TurnInferenceInput {
  id: string;
  repository: string;
  number: number;
  title: string;
  authorLogin: string;
  viewerLogin: string;
  state: PullRequestState;
  isDraft: boolean;
  updatedAt: string;
  checksState?: CheckState;
  structuralTurn: { owner: TurnOwner; sinceEventAt?: string; reason: string };
  outstandingReviewRequests: { reviewerLogin: string; requestedAt?: string }[];
  viewerLatestReview?: {
    decision: ReviewDecision;
    submittedAt: string;
    body?: string;
    commitSha?: string;
    commitsLandedAfter: boolean;
  };
  unresolvedThreads: TurnInferenceThread[];
  comments: TurnInferenceComment[];
}
