// The data layer's read models, bound to the page's database, settings and clock.

import { createReadModelOperations } from "./operations";
import { defaultReadModelEnvironment } from "./scope";

export { loadPullRequests, assemblePullRequest, descriptionFromPayload, parseStatusCheckSummary } from "./assemble";
export * from "./queries";
export {
  createReadModelOperations,
  loadBoardState,
  loadLastSeenMap,
  type BoardState,
  type PullRequestDetail,
  type ReadModelOperations,
  type SyncStatus,
} from "./operations";
export {
  boardFilterFingerprint,
  boardFilterOf,
  defaultReadModelEnvironment,
  pullRequestNotFoundMessage,
  resolveViewerLogin,
  type BoardSettings,
  type ReadModelEnvironment,
} from "./scope";

const readModels = createReadModelOperations(defaultReadModelEnvironment);

export const getDesktopReviewerInbox = readModels.getDesktopReviewerInbox;
export const getDesktopPullRequest = readModels.getDesktopPullRequest;
export const getDesktopBoardState = readModels.getDesktopBoardState;
export const getDesktopSyncStatus = readModels.getDesktopSyncStatus;
/** Fails with "Pull request not found." for a pull request outside the board or the active filter. */
export const assertPullRequestInBoardScope = readModels.assertPullRequestInBoardScope;
