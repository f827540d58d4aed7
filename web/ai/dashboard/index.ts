// The AI dashboard's pure pieces, shared by the page and the data layer.
export * from "./types";
export {
  buildDashboardInput,
  compareForAiInput,
  dashboardInputItem,
  isStalledItem,
  maxDashboardItems,
  orderedInputItem,
} from "./input";
export {
  assembleDashboardCards,
  computeDashboardFingerprints,
  dashboardFingerprintJson,
  dashboardItemFingerprint,
  dashboardPromptVersion,
  splitDashboardItems,
} from "./fingerprints";
export { aiDashboardSchema, aiDashboardSchemaName } from "./schema";
export { buildDashboardPrompt, neutraliseUntrusted, type DashboardPromptInput } from "./prompt";
export { missingHeadlineMessage, normalizeDashboardResponse } from "./normalize";
