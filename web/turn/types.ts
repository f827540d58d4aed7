// Domain records of the reviewer-turn model. The data layer assembles
// `PullRequest` from the database; everything else here is derived from it.
// Optional members are left out rather than set to undefined, so records stay
// identical after a trip through JSON.

export type PullRequestState = "open" | "closed" | "merged";
export type ReviewDecision = "approved" | "changes_requested" | "commented";
export type CheckState = "success" | "failure" | "pending";

export interface PullRequestLabel {
  name: string;
  color?: string;
  description?: string;
}

export interface StatusCheckRollup {
  state: CheckState;
  totalCount?: number;
}

export interface ReviewRequest {
  reviewerId: string;
  requestedAt: string;
}

export interface PullRequestComment {
  id: string;
  authorId: string;
  createdAt: string;
}

export interface PullRequestReview {
  id: string;
  reviewerId: string;
  decision: ReviewDecision;
  submittedAt: string;
  commitSha?: string;
  body?: string;
}

export interface ReviewThread {
  id: string;
  isResolved: boolean;
  isOutdated?: boolean;
  participantIds: string[];
  lastActorId?: string;
  filePath?: string;
  line?: number;
  startLine?: number;
  side?: "old" | "new";
  lastActivityAt: string;
}

export interface ActivityEvent {
  id: string;
  type: string;
  actorId: string;
  occurredAt: string;
  title: string;
  body?: string;
  url?: string;
  diffUrl?: string;
}

export interface PullRequest {
  id: string;
  repository: string;
  number: number;
  title: string;
  description?: string;
  url: string;
  authorId: string;
  state: PullRequestState;
  isDraft: boolean;
  createdAt: string;
  updatedAt: string;
  latestCommitSha: string;
  labels: PullRequestLabel[];
  assigneeIds: string[];
  additions?: number;
  deletions?: number;
  changedFiles?: number;
  statusCheckRollup?: StatusCheckRollup;
  requestedReviewerIds: string[];
  /** May be absent on records that did not come from the database. */
  reviewRequests?: ReviewRequest[];
  /** May be absent on records that did not come from the database. */
  comments?: PullRequestComment[];
  reviews: PullRequestReview[];
  threads: ReviewThread[];
  activity: ActivityEvent[];
}

export interface Actor {
  id: string;
  login: string;
  name?: string;
  avatarUrl?: string;
}

/** In priority order: the position is the rank used when sorting the inbox. */
export const workflowStates = [
  "needs_review",
  "updated_since_review",
  "waiting_on_author",
  "needs_thread_attention",
  "approved",
  "stale",
  "watching",
  "inactive",
] as const;

export type WorkflowState = (typeof workflowStates)[number];

export type TurnOwner = "viewer" | "author" | "none";

export interface Turn {
  owner: TurnOwner;
  since?: string;
}

export interface Evidence {
  id: string;
  label: string;
  occurredAt?: string;
  actorId?: string;
}

export interface InboxItem {
  pullRequest: PullRequest;
  workflowState: WorkflowState;
  reason: string;
  turn: Turn;
  evidence: Evidence[];
  lastSeenAt?: string;
  unseenActivityCount: number;
  unansweredReviewRequest: boolean;
}

export interface ClassificationContext {
  viewerId: string;
  /** ISO-8601 text of the current time, supplied by the caller. */
  now: string;
  staleAfterDays: number;
  lastSeenAtByPullRequestId: Readonly<Record<string, string | undefined>>;
}

export type InboxSections = { [State in WorkflowState]: InboxItem[] };

export interface ReviewerInbox {
  viewer: Actor;
  actors: Actor[];
  items: InboxItem[];
  sections: InboxSections;
  inactiveItems: InboxItem[];
  /** Set when more pull requests matched than one read holds (250): the rest are not listed. */
  limited?: true;
  /**
   * Set when GitHub's search for the board filter matched more pull requests
   * than a sync collects: how many the filter lists, and how many matched.
   */
  searchCut?: { listed: number; matched: number };
}

export interface ReviewerInboxInput {
  viewer: Actor;
  actors: Actor[];
  pullRequests: PullRequest[];
  now: string;
  staleAfterDays?: number;
  lastSeenAtByPullRequestId?: Readonly<Record<string, string | undefined>>;
}

export interface AttentionThresholds {
  elevatedAfterHours: number;
  overdueAfterHours: number;
}

export type WaitingOn = "you" | "author" | "none";
export type WaitingUrgency = "none" | "elevated" | "overdue";

/** The AI's reading of whose turn it is; it replaces the structural turn on a board item. */
export interface TurnVerdict {
  owner: TurnOwner;
  sinceEventAt?: string;
  rationale: string;
  confidence: "high" | "low";
  evidence: string[];
}

/** The active board filter; a filter that is empty after trimming counts as none. */
export interface BoardScope {
  githubSearchQuery?: string;
}
