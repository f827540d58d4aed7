// The data layer's read models, bound to the page's database, settings and clock.

import { createReadModelOperations } from "./read-models-operations";
import { defaultReadModelEnvironment } from "./read-models-scope";

export { loadPullRequests, assemblePullRequest, descriptionFromPayload, parseStatusCheckSummary } from "./read-models-assemble";
export * from "./read-models-queries";
export {
  createReadModelOperations,
  loadBoardState,
  loadLastSeenMap,
  type BoardState,
  type PullRequestDetail,
  type ReadModelOperations,
  type SyncStatus,
} from "./read-models-operations";
export {
  boardFilterFingerprint,
  boardFilterOf,
  defaultReadModelEnvironment,
  pullRequestNotFoundMessage,
  resolveViewerLogin,
  type BoardSettings,
  type ReadModelEnvironment,
} from "./read-models-scope";

const readModels = createReadModelOperations(defaultReadModelEnvironment);

export const getDesktopReviewerInbox = readModels.getDesktopReviewerInbox;
export const getDesktopPullRequest = readModels.getDesktopPullRequest;
export const getDesktopBoardState = readModels.getDesktopBoardState;
export const getDesktopSyncStatus = readModels.getDesktopSyncStatus;
/** Fails with "Pull request not found." for a pull request outside the board or the active filter. */
export const assertPullRequestInBoardScope = readModels.assertPullRequestInBoardScope;
