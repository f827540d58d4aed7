// The background AI loop; its progress and the forced dashboard of the
// settings view live in the page's one store (../use-background-ai-progress).
export {
  createBackgroundAiLoop,
  isFatalAiError,
  type BackgroundAiLoop,
  type BackgroundAiLoopConfig,
  type BackgroundAiProgress,
  type BackgroundAiTriggerOptions,
} from "./loop";
export {
  backgroundProgressLabel,
  getBackgroundAiProgress,
  hardRegenerateDashboard,
  publishBackgroundAiProgress,
  registerHardRegenerate,
  subscribeBackgroundAiProgress,
  useBackgroundAiProgress,
} from "../../client-state/use-background-ai-progress";
