// The simple settings of the data layer, one file each: onboarding, the
// insights visit, the GitHub connection with its token, the attention
// thresholds, and the database backup. Each operation obtains the
// environment's database handle first.

import { createAttentionSettingsOperations, type AttentionSettingsOperations } from "./attention";
import { createBackupOperations, type BackupOperations } from "./backup";
import type { SettingsEnvironment } from "./environment";
import { createGithubSettingsOperations, type GithubSettingsOperations } from "./github";
import { createInsightsVisitOperations, type InsightsVisitOperations } from "./insights-visit";
import { createOnboardingOperations, type OnboardingOperations } from "./onboarding";

export {
  deleteSetting,
  getSetting,
  githubSettingsKey,
  listenToGithubApiBase,
  putSetting,
  readGithubSettings,
  writeGithubSettings,
  type GithubApiBaseListener,
  type GithubSettings,
} from "./store";
export { readSyncFailure, syncFailureKey, type SyncFailureRecord } from "./sync-failure";
export type { AttentionThresholds } from "../../turn";
export type { SettingsEnvironment } from "./environment";
export { createAttentionSettingsOperations } from "./attention";
export { createBackupOperations, sqliteBackupFileName, type SqliteBackup } from "./backup";
export {
  createGithubSettingsOperations,
  githubApiBaseHandover,
  repositoryRequiredMessage,
  tokenRequiredMessage,
  type GithubSettingsInput,
  type GithubSettingsStatus,
} from "./github";
export { createInsightsVisitOperations, insightsVisitKey, type InsightsVisit } from "./insights-visit";
export { createOnboardingOperations, onboardingKey, type OnboardingState } from "./onboarding";

export type SettingsOperations = OnboardingOperations &
  InsightsVisitOperations &
  GithubSettingsOperations &
  AttentionSettingsOperations &
  BackupOperations;

export function createSettingsOperations(environment: SettingsEnvironment): SettingsOperations {
  return {
    ...createOnboardingOperations(environment),
    ...createInsightsVisitOperations(environment),
    ...createGithubSettingsOperations(environment),
    ...createAttentionSettingsOperations(environment),
    ...createBackupOperations(environment),
  };
}
