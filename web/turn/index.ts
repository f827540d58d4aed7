// The reviewer-turn model as the rest of the page and the data layer see it.
export * from "./types";
export {
  classifyPullRequest,
  countUnseenActivity,
  isStale,
  latestActivityOfType,
  latestTimestamp,
  sameLogin,
  viewerRespondedSince,
} from "./classify";
export {
  buildReviewerInbox,
  computeWaitingUrgency,
  defaultAttentionThresholds,
  formatActorLabel,
  formatCompactAge,
  formatRelativeAge,
} from "./inbox";
export * from "./board-item";
