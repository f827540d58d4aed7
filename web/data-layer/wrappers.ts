// One wrapper per operation the main interface calls: same name, same
// arguments; it waits for the data layer and settles with the operation's own
// result or failure. Nothing is added, changed or caught here.
import { loadDataLayer, type DataLayerLoader } from "./load";
import type { DataLayer } from "./module";

export const wrappedOperationNames = [
  "getDesktopStoreNotice",
  "getDesktopOnboardingState",
  "saveDesktopOnboardingState",
  "visitDesktopInsights",
  "getDesktopGithubSettingsStatus",
  "saveDesktopGithubSettings",
  "clearDesktopGithubToken",
  "createDesktopSqliteBackup",
  "getDesktopAttentionSettings",
  "saveDesktopAttentionSettings",
  "getDesktopReviewerInbox",
  "getDesktopPullRequest",
  "getDesktopBoardState",
  "getDesktopSyncStatus",
  "getDesktopPullRequestNotes",
  "saveDesktopPullRequestNotes",
  "syncDesktopGithubData",
  "getDesktopAiSettings",
  "saveDesktopAiSettings",
  "getDesktopReviewSettings",
  "saveDesktopReviewSettings",
  "getDesktopAiDashboard",
  "generateDesktopAiDashboard",
  "getDesktopAiFreshness",
  "getDesktopAiTurnVerdicts",
  "getDesktopAiPrBrief",
  "generateDesktopAiPrBrief",
  "getDesktopChatThread",
  "sendDesktopChatMessage",
  "clearDesktopChatThread",
  "getDesktopMirrorStatus",
  "deleteDesktopMirrors",
  "getDesktopPullRequestDiff",
  "listDesktopAiReviews",
  "generateDesktopAiReview",
] as const satisfies readonly (keyof DataLayer)[];

export type WrappedOperationName = (typeof wrappedOperationNames)[number];
export type DataLayerWrappers = { [Name in WrappedOperationName]: DataLayer[Name] };

type AnyOperation = (...args: unknown[]) => Promise<unknown>;

export function createDataLayerWrappers(load: DataLayerLoader): DataLayerWrappers {
  const wrappers: Partial<Record<WrappedOperationName, AnyOperation>> = {};
  for (const name of wrappedOperationNames) {
    wrappers[name] = async (...args: unknown[]) => {
      const layer = await load();
      return (layer[name] as AnyOperation)(...args);
    };
  }
  return wrappers as DataLayerWrappers;
}

const wrappers = createDataLayerWrappers(loadDataLayer);

export const getDesktopStoreNotice = wrappers.getDesktopStoreNotice;
export const getDesktopOnboardingState = wrappers.getDesktopOnboardingState;
export const saveDesktopOnboardingState = wrappers.saveDesktopOnboardingState;
export const visitDesktopInsights = wrappers.visitDesktopInsights;
export const getDesktopGithubSettingsStatus = wrappers.getDesktopGithubSettingsStatus;
export const saveDesktopGithubSettings = wrappers.saveDesktopGithubSettings;
export const clearDesktopGithubToken = wrappers.clearDesktopGithubToken;
export const createDesktopSqliteBackup = wrappers.createDesktopSqliteBackup;
export const getDesktopAttentionSettings = wrappers.getDesktopAttentionSettings;
export const saveDesktopAttentionSettings = wrappers.saveDesktopAttentionSettings;
export const getDesktopReviewerInbox = wrappers.getDesktopReviewerInbox;
export const getDesktopPullRequest = wrappers.getDesktopPullRequest;
export const getDesktopBoardState = wrappers.getDesktopBoardState;
export const getDesktopSyncStatus = wrappers.getDesktopSyncStatus;
export const getDesktopPullRequestNotes = wrappers.getDesktopPullRequestNotes;
export const saveDesktopPullRequestNotes = wrappers.saveDesktopPullRequestNotes;
export const syncDesktopGithubData = wrappers.syncDesktopGithubData;
export const getDesktopAiSettings = wrappers.getDesktopAiSettings;
export const saveDesktopAiSettings = wrappers.saveDesktopAiSettings;
export const getDesktopReviewSettings = wrappers.getDesktopReviewSettings;
export const saveDesktopReviewSettings = wrappers.saveDesktopReviewSettings;
export const getDesktopAiDashboard = wrappers.getDesktopAiDashboard;
export const generateDesktopAiDashboard = wrappers.generateDesktopAiDashboard;
export const getDesktopAiFreshness = wrappers.getDesktopAiFreshness;
export const getDesktopAiTurnVerdicts = wrappers.getDesktopAiTurnVerdicts;
export const getDesktopAiPrBrief = wrappers.getDesktopAiPrBrief;
export const generateDesktopAiPrBrief = wrappers.generateDesktopAiPrBrief;
export const getDesktopChatThread = wrappers.getDesktopChatThread;
export const sendDesktopChatMessage = wrappers.sendDesktopChatMessage;
export const clearDesktopChatThread = wrappers.clearDesktopChatThread;
export const getDesktopMirrorStatus = wrappers.getDesktopMirrorStatus;
export const deleteDesktopMirrors = wrappers.deleteDesktopMirrors;
export const getDesktopPullRequestDiff = wrappers.getDesktopPullRequestDiff;
export const listDesktopAiReviews = wrappers.listDesktopAiReviews;
export const generateDesktopAiReview = wrappers.generateDesktopAiReview;
