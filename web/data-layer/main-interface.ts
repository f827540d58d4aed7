// The pieces of the main interface that the data layer takes back from it.
// The data-layer chunk imports them from the entry chunk instead of carrying
// copies of its own. The schema validator is not among them: the first paint
// needs none of it, so it is a chunk of its own that the data layer and the
// views that validate load on first use.
export { pageHost, type HostPort, type ShellBridge } from "../host/shell";
export { sha256Hex } from "../host/crypto";
export { sameLogin, buildReviewerInbox, defaultAttentionThresholds, formatCompactAge, buildBoardItem } from "../turn";
export { parseAiSettings, normalizeAiProvider, resolveAiModel, isAiActive, parseReviewSettings } from "../ai/settings";
export {
  aiDashboardSchema,
  aiDashboardSchemaName,
  buildDashboardPrompt,
  computeDashboardFingerprints,
  splitDashboardItems,
  assembleDashboardCards,
  normalizeDashboardResponse,
} from "../ai/dashboard";
