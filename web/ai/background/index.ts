// The background AI loop, its progress and the forced dashboard of the settings view.
export {
  backgroundProgressLabel,
  createBackgroundAiLoop,
  isFatalAiError,
  type BackgroundAiLoop,
  type BackgroundAiLoopConfig,
  type BackgroundAiProgress,
  type BackgroundAiTriggerOptions,
} from "./loop";
export {
  getBackgroundAiProgress,
  hardRegenerateDashboard,
  hardRegenerateNotReadyMessage,
  noOpenReviewsMessage,
  publishBackgroundAiProgress,
  registerHardRegenerate,
  subscribeBackgroundAiProgress,
  useBackgroundAiProgress,
} from "./progress";
