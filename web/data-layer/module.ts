// The data layer: the one separately loaded module of the page. It exports the
// operations the views call (through the wrappers, one for each export) and
// nothing else; the end-to-end tests reach them through the test hooks.

import { createSyncEngine, syncEnvironmentOf } from "../github/sync";
import { createNotesOperations } from "../store/notes";
import { createReadModelOperations } from "../store/read-models";
import { createSettingsOperations, readGithubSettings } from "../store/settings";
import { createStoreNotice } from "../store/open-notice";
import { createAiSettingsOperations, readAiSettings } from "../ai/settings-operations";
import { isAiActive } from "../ai/settings";
import { resolveAiProviderConfig } from "../ai/structured-call";
import { createAiCacheOperations, withDiscussionExcerpts } from "../ai/cache";
import { aiCacheEnvironmentOf, briefMirrorReadsOf } from "./ai-cache-environment";
import { createChatOperations } from "../ai/chat";
import { createReviewOperations, reviewEnvironmentOf } from "../review";
import { dataEnvironment as environment, openReport } from "./environment";
import { pageModelCalls } from "./model-calls";

// Every factory bound once, to the page's one environment.
const sync = createSyncEngine(syncEnvironmentOf(environment));
const settings = createSettingsOperations({ ...environment, onGithubSettingsChanged: sync.forgetRecentSyncs });
const readModels = createReadModelOperations({ ...environment, readGithubSettings });
const notes = createNotesOperations({ ...environment, readGithubSettings });
const reviewEnvironment = reviewEnvironmentOf(environment, {
  assertPullRequestInBoardScope: readModels.assertPullRequestInBoardScope,
  codex: pageModelCalls,
});
const reviews = createReviewOperations(reviewEnvironment);

// What this start did with a database file it could not read.
export const getDesktopStoreNotice = createStoreNotice({ ...environment, openReport });

// Settings and simple settings.
export const getDesktopOnboardingState = settings.getDesktopOnboardingState;
export const saveDesktopOnboardingState = settings.saveDesktopOnboardingState;
export const visitDesktopInsights = settings.visitDesktopInsights;
export const getDesktopGithubSettingsStatus = settings.getDesktopGithubSettingsStatus;
export const saveDesktopGithubSettings = settings.saveDesktopGithubSettings;
export const clearDesktopGithubToken = settings.clearDesktopGithubToken;
export const createDesktopSqliteBackup = settings.createDesktopSqliteBackup;
export const getDesktopAttentionSettings = settings.getDesktopAttentionSettings;
export const saveDesktopAttentionSettings = settings.saveDesktopAttentionSettings;

// Read models and notes.
export const getDesktopReviewerInbox = readModels.getDesktopReviewerInbox;
export const getDesktopPullRequest = readModels.getDesktopPullRequest;
export const getDesktopBoardState = readModels.getDesktopBoardState;
export const getDesktopSyncStatus = readModels.getDesktopSyncStatus;
export const getDesktopPullRequestNotes = notes.getDesktopPullRequestNotes;
export const saveDesktopPullRequestNotes = notes.saveDesktopPullRequestNotes;

// GitHub sync.
export const syncDesktopGithubData = sync.syncDesktopGithubData;

// AI settings and review settings.
const aiSettings = createAiSettingsOperations(environment);
export const getDesktopAiSettings = aiSettings.getDesktopAiSettings;
export const saveDesktopAiSettings = aiSettings.saveDesktopAiSettings;
export const getDesktopReviewSettings = aiSettings.getDesktopReviewSettings;
export const saveDesktopReviewSettings = aiSettings.saveDesktopReviewSettings;
/** Whether the Codex agent runs here; the AI settings ask it before Codex is turned on. */
export const checkDesktopCodexAgent = () => pageModelCalls.checkCodexAgent();

// AI dashboard, turn verdicts, briefs and their caches.
const aiCaches = createAiCacheOperations(
  aiCacheEnvironmentOf(environment, {
    readAiSettings: (database) => readAiSettings(database),
    isAiActive: (settings) => isAiActive(settings),
    resolveAiProviderConfig: (database) => resolveAiProviderConfig(database, environment.vault),
    runStructuredCall: (config, request) => pageModelCalls.runStructuredCall(config, request),
    mirrors: briefMirrorReadsOf(reviewEnvironment.mirrors, (row, credentials, mirror) =>
      reviews.listChangedFiles(row, credentials, mirror),
    ),
  }),
);
export const getDesktopAiDashboard = aiCaches.getDesktopAiDashboard;
export const generateDesktopAiDashboard = aiCaches.generateDesktopAiDashboard;
export const getDesktopAiFreshness = aiCaches.getDesktopAiFreshness;
export const getDesktopAiTurnVerdicts = aiCaches.getDesktopAiTurnVerdicts;
export const getDesktopAiPrBrief = aiCaches.getDesktopAiPrBrief;
export const generateDesktopAiPrBrief = aiCaches.generateDesktopAiPrBrief;

// Board chat.
const chat = createChatOperations({
  database: environment.database,
  resolveAiProviderConfig: (database) => resolveAiProviderConfig(database, environment.vault),
  runChatCall: (config, request) => pageModelCalls.runChatCall(config, request),
  withDiscussionExcerpts: (database, input) => withDiscussionExcerpts(database, input),
  now: environment.now,
});
export const getDesktopChatThread = chat.getDesktopChatThread;
export const sendDesktopChatMessage = chat.sendDesktopChatMessage;
export const clearDesktopChatThread = chat.clearDesktopChatThread;

// Mirrors, diffs and code reviews.
export const getDesktopMirrorStatus = reviews.getDesktopMirrorStatus;
export const deleteDesktopMirrors = reviews.deleteDesktopMirrors;
export const getDesktopPullRequestDiff = reviews.getDesktopPullRequestDiff;
export const listDesktopAiReviews = reviews.listDesktopAiReviews;
export const generateDesktopAiReview = reviews.generateDesktopAiReview;
// The end-to-end tests store a review with it, as a finished run does.
export const writeAiReviewRunRow = reviews.writeAiReviewRunRow;

export type DataLayer = typeof import("./module");
