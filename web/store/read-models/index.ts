// The data layer's read models: made by `createReadModelOperations` from an
// environment (the data-layer module binds the page's).

export { loadPullRequests, descriptionFromPayload, parseStatusCheckSummary } from "./assemble";
export * from "./queries";
export {
  createReadModelOperations,
  loadLastSeenMap,
  type BoardState,
  type PullRequestDetail,
  type ReadModelOperations,
  type PartialSyncStatus,
  type SyncFailureStatus,
  type SyncStatus,
} from "./operations";
export {
  boardFilterFingerprint,
  boardFilterOf,
  pullRequestNotFoundMessage,
  resolveViewerLogin,
  type BoardSettings,
  type ReadModelEnvironment,
} from "./scope";
