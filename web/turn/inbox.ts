// The ordered reviewer inbox, the attention thresholds and the short age and
// name texts every view uses. Functions that depend on "now" take it as an
// argument (milliseconds), defaulting to the clock.

import { classifyPullRequest } from "./classify";
import { compareIsoTimes, parseIsoTime } from "./time";
import {
  workflowStates,
  type AttentionThresholds,
  type InboxItem,
  type InboxSections,
  type ReviewerInbox,
  type ReviewerInboxInput,
  type WaitingOn,
  type WaitingUrgency,
  type WorkflowState,
} from "./types";

const defaultStaleAfterDays = 7;

export const defaultAttentionThresholds: Readonly<AttentionThresholds> = Object.freeze({
  elevatedAfterHours: 24,
  overdueAfterHours: 72,
});

const hourMs = 3_600_000;

function workflowStateRank(state: WorkflowState): number {
  return workflowStates.indexOf(state);
}

/**
 * Unanswered requests first, then by state rank, then the later update first.
 * An invalid update time sorts as the oldest, so the order stays total.
 */
function compareInboxItems(a: InboxItem, b: InboxItem): number {
  if (a.unansweredReviewRequest !== b.unansweredReviewRequest) return a.unansweredReviewRequest ? -1 : 1;
  const rank = workflowStateRank(a.workflowState) - workflowStateRank(b.workflowState);
  if (rank !== 0) return rank;
  return compareIsoTimes(b.pullRequest.updatedAt, a.pullRequest.updatedAt);
}

function inInboxOrder(items: InboxItem[]): InboxItem[] {
  return items
    .map((item, index) => ({ item, index }))
    .sort((a, b) => compareInboxItems(a.item, b.item) || a.index - b.index)
    .map(({ item }) => item);
}

/** Classifies every pull request and orders the open ones. Never fails. */
export function buildReviewerInbox(input: ReviewerInboxInput): ReviewerInbox {
  const context = {
    viewerId: input.viewer.id,
    now: input.now,
    staleAfterDays: input.staleAfterDays ?? defaultStaleAfterDays,
    lastSeenAtByPullRequestId: input.lastSeenAtByPullRequestId ?? {},
  };
  const classified = input.pullRequests.map((pullRequest) => classifyPullRequest(pullRequest, context));
  const items = inInboxOrder(classified.filter((item) => item.workflowState !== "inactive"));
  const inactiveItems = inInboxOrder(classified.filter((item) => item.workflowState === "inactive"));
  const sections = Object.fromEntries(
    workflowStates.map((state) => [state, items.filter((item) => item.workflowState === state)]),
  ) as InboxSections;
  return { viewer: input.viewer, actors: input.actors, items, sections, inactiveItems };
}

export function computeWaitingUrgency(
  waitingOn: WaitingOn,
  waitingSince: string | undefined,
  thresholds: AttentionThresholds,
  now: number = Date.now(),
): WaitingUrgency {
  if (waitingOn === "none") return "none";
  const since = parseIsoTime(waitingSince);
  if (since === undefined) return "none";
  const elapsed = now - since;
  if (elapsed >= thresholds.overdueAfterHours * hourMs) return "overdue";
  if (elapsed >= thresholds.elevatedAfterHours * hourMs) return "elevated";
  return "none";
}

/** "now", "5m", "3h", "2d", "4mo", "1y"; "unknown" for a missing or invalid time. */
export function formatCompactAge(time: string | null | undefined, now: number = Date.now()): string {
  const at = parseIsoTime(time);
  if (at === undefined) return "unknown";
  const minutes = Math.floor(Math.max(0, now - at) / 60_000);
  if (minutes < 1) return "now";
  if (minutes < 60) return `${minutes}m`;
  const hours = Math.floor(minutes / 60);
  if (hours < 48) return `${hours}h`;
  const days = Math.floor(hours / 24);
  if (days < 30) return `${days}d`;
  const months = Math.floor(days / 30);
  if (months < 12) return `${months}mo`;
  return `${Math.floor(months / 12)}y`;
}

// A board rebuild writes thousands of age texts drawn from a few hundred values.
const relativeTexts = new Map<string, string>([
  ["unknown", "unknown"],
  ["now", "just now"],
]);

/** "just now", "<age> ago" or "unknown". */
export function formatRelativeAge(time: string | null | undefined, now: number = Date.now()): string {
  const compact = formatCompactAge(time, now);
  let text = relativeTexts.get(compact);
  if (text === undefined) {
    text = `${compact} ago`;
    relativeTexts.set(compact, text);
  }
  return text;
}

export function formatActorLabel(name: string | null | undefined, login: string): string {
  return typeof name === "string" && name.trim() !== "" ? `${name} (${login})` : login;
}
