// The AI result caches as the data layer binds them.
export {
  createAiCacheOperations,
  type AiCacheOperations,
  type AiDashboard,
  type AiFreshness,
  type PrBriefResult,
  type TurnVerdicts,
} from "./operations";
export type { AiCacheEnvironment, BriefMirrorReads } from "./environment";
export { loadDiscussion, withDiscussionExcerpts } from "../dashboard/discussion";
