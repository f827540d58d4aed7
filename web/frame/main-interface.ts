// The pieces of the main interface that the data layer takes back from it.
// The data-layer chunk imports them from the entry chunk instead of carrying
// copies of its own.
export { createHostCall, hostCall, invokeHost, isDesktopShell, type ShellBridge } from "./shell";
export { sha256Hex } from "./crypto";
export { z } from "zod";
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
