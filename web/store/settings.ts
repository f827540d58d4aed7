// The simple settings of the data layer: onboarding, the insights visit, the
// GitHub connection with its token, the attention thresholds, and the
// database backup. Each operation obtains the environment's database handle first.

import { z } from "zod";
import type { HostCall } from "../frame/shell";
import { normalizeApiBaseUrl, parseRepositoryList } from "../github/settings";
import { defaultAttentionThresholds, type AttentionThresholds } from "../turn";
import type { Clock } from "../turn/time";
import type { Database } from "./database";
import { trimOrUndefined } from "./ids";
import { getSetting, putSetting, readGithubSettings, writeGithubSettings, type GithubSettings } from "./settings-store";
import { quoteSqlText } from "./sql";
import { isRecord } from "./values";
import type { VaultClient } from "./vault";

export {
  deleteSetting,
  getSetting,
  githubSettingsKey,
  putSetting,
  readGithubSettings,
  writeGithubSettings,
  type GithubSettings,
} from "./settings-store";
export type { AttentionThresholds } from "../turn";

export const onboardingKey = "onboarding";
export const attentionThresholdsKey = "attention_thresholds";
export const insightsVisitKey = "insights-visit";

export const repositoryRequiredMessage = "At least one GitHub repository is required.";
export const tokenRequiredMessage = "A GitHub token is required.";

export interface GithubSettingsInput {
  readonly token?: string;
  /** Repository names separated by commas. */
  readonly repositories: string;
  readonly viewerLogin?: string;
  readonly apiBaseUrl?: string;
}

export interface GithubSettingsStatus {
  readonly repositories: string[];
  readonly viewerLogin?: string;
  readonly apiBaseUrl?: string;
  readonly tokenConfigured: boolean;
  readonly storage: "stronghold";
}

export interface OnboardingState {
  readonly version: number;
  readonly completedAt?: string;
  readonly introSkippedAt?: string;
}

export interface InsightsVisit {
  readonly previousVisitAt?: string;
}

export interface SqliteBackup {
  readonly filename: string;
  readonly path: string;
}

/** What the operations take from outside. */
export interface SettingsEnvironment {
  readonly database: () => Promise<Database>;
  readonly now: Clock;
  readonly vault: VaultClient;
  /** For the user's download directory. */
  readonly hostCall: HostCall;
  /**
   * Saving the GitHub settings or clearing the token calls this, so that the
   * sync engine decides the next sync afresh.
   */
  readonly onGithubSettingsChanged?: () => void;
}

export interface SettingsOperations {
  getDesktopOnboardingState(): Promise<OnboardingState>;
  saveDesktopOnboardingState(state: OnboardingState): Promise<OnboardingState>;
  visitDesktopInsights(): Promise<InsightsVisit>;
  getDesktopGithubSettingsStatus(): Promise<GithubSettingsStatus>;
  saveDesktopGithubSettings(input: GithubSettingsInput): Promise<GithubSettingsStatus>;
  clearDesktopGithubToken(): Promise<GithubSettingsStatus>;
  getDesktopAttentionSettings(): Promise<AttentionThresholds>;
  saveDesktopAttentionSettings(value: AttentionThresholds): Promise<AttentionThresholds>;
  createDesktopSqliteBackup(): Promise<SqliteBackup>;
}

const pathAnswer = z.string().min(1);

function positiveIntegerOrOne(value: unknown): number {
  return typeof value === "number" && Number.isInteger(value) && value > 0 ? value : 1;
}

function textOrNothing(value: unknown): string | undefined {
  return typeof value === "string" ? value : undefined;
}

function trimmedText(value: unknown): string | undefined {
  return typeof value === "string" ? trimOrUndefined(value) : undefined;
}

/** Members in their fixed order; absent ones left out. */
function onboardingState(version: number, completedAt?: string, introSkippedAt?: string): OnboardingState {
  return {
    version,
    ...(completedAt === undefined ? {} : { completedAt }),
    ...(introSkippedAt === undefined ? {} : { introSkippedAt }),
  };
}

function githubStatus(settings: Omit<GithubSettings, "tokenStorage">, tokenConfigured: boolean): GithubSettingsStatus {
  return {
    repositories: [...settings.repositories],
    ...(settings.viewerLogin === undefined ? {} : { viewerLogin: settings.viewerLogin }),
    ...(settings.apiBaseUrl === undefined ? {} : { apiBaseUrl: settings.apiBaseUrl }),
    tokenConfigured,
    storage: "stronghold",
  };
}

export function createOnboardingOperations(
  environment: SettingsEnvironment,
): Pick<SettingsOperations, "getDesktopOnboardingState" | "saveDesktopOnboardingState"> {
  return {
    async getDesktopOnboardingState() {
      const database = await environment.database();
      const stored = await getSetting(database, onboardingKey);
      if (stored === undefined) return onboardingState(1);
      const parsed: unknown = JSON.parse(stored);
      const document = isRecord(parsed) ? parsed : {};
      return onboardingState(
        positiveIntegerOrOne(document.version),
        textOrNothing(document.completedAt),
        textOrNothing(document.introSkippedAt),
      );
    },

    async saveDesktopOnboardingState(state) {
      const database = await environment.database();
      const normalized = onboardingState(
        positiveIntegerOrOne(state?.version),
        trimmedText(state?.completedAt),
        trimmedText(state?.introSkippedAt),
      );
      await putSetting(database, onboardingKey, normalized, new Date(environment.now()));
      return normalized;
    },
  };
}

async function readPreviousVisit(database: Database): Promise<InsightsVisit> {
  const stored = await getSetting(database, insightsVisitKey);
  if (stored === undefined) return {};
  const parsed: unknown = JSON.parse(stored);
  const value = isRecord(parsed) ? parsed.value : undefined;
  return typeof value === "string" && value !== "" ? { previousVisitAt: value } : {};
}

export function createInsightsVisitOperations(
  environment: SettingsEnvironment,
): Pick<SettingsOperations, "visitDesktopInsights"> {
  // The answer of this page's first visit.
  let memory: Promise<InsightsVisit> | undefined;
  return {
    /**
     * Answers the last visit of an earlier page load: the page's first call reads
     * it (concurrent first calls share that read, so none sees another's write),
     * and every call records the current time.
     */
    async visitDesktopInsights() {
      const database = await environment.database();
      if (!memory) {
        const reading = readPreviousVisit(database);
        memory = reading;
        // A failed read is not remembered: the next visit reads again.
        reading.catch(() => {
          if (memory === reading) memory = undefined;
        });
      }
      const previous = await memory;
      const now = new Date(environment.now());
      await putSetting(database, insightsVisitKey, { value: now.toISOString() }, now);
      return { ...previous };
    },
  };
}

export function createGithubSettingsOperations(
  environment: SettingsEnvironment,
): Pick<SettingsOperations, "getDesktopGithubSettingsStatus" | "saveDesktopGithubSettings" | "clearDesktopGithubToken"> {
  const { vault } = environment;
  const changed = () => environment.onGithubSettingsChanged?.();
  return {
    async getDesktopGithubSettingsStatus() {
      const database = await environment.database();
      const settings = await readGithubSettings(database);
      // The vault is consulted only when the settings say a token is stored.
      const tokenConfigured = settings.tokenConfigured && Boolean(await vault.readGithubToken(database));
      return githubStatus(settings, tokenConfigured);
    },

    async saveDesktopGithubSettings(input) {
      const database = await environment.database();
      const repositories = parseRepositoryList(input.repositories);
      if (repositories.length === 0) throw new Error(repositoryRequiredMessage);
      const token = typeof input.token === "string" ? input.token.trim() : undefined;
      const apiBaseUrl = normalizeApiBaseUrl(input.apiBaseUrl);

      const current = await readGithubSettings(database);
      let tokenConfigured: boolean;
      if (token) {
        // Stays stored even if writing the settings below fails.
        await vault.writeGithubToken(database, token);
        tokenConfigured = true;
      } else {
        tokenConfigured = current.tokenConfigured && Boolean(await vault.readGithubToken(database));
      }
      if (!tokenConfigured) throw new Error(tokenRequiredMessage);

      const settings: GithubSettings = {
        repositories,
        viewerLogin: trimmedText(input.viewerLogin),
        apiBaseUrl,
        tokenConfigured: true,
        tokenStorage: "stronghold",
      };
      await writeGithubSettings(database, settings, new Date(environment.now()));
      changed();
      return githubStatus(settings, true);
    },

    async clearDesktopGithubToken() {
      const database = await environment.database();
      const current = await readGithubSettings(database);
      await vault.clearGithubToken(database);
      const settings: GithubSettings = {
        repositories: current.repositories,
        viewerLogin: current.viewerLogin,
        apiBaseUrl: current.apiBaseUrl,
        tokenConfigured: false,
      };
      await writeGithubSettings(database, settings, new Date(environment.now()));
      changed();
      return githubStatus(settings, false);
    },
  };
}

function wholeHoursOr(value: unknown, fallback: number): number {
  // Math.round takes halves upward, as the thresholds want.
  return typeof value === "number" && Number.isFinite(value) && value >= 1 ? Math.round(value) : fallback;
}

/** Whole hours of at least 1, defaults for anything else, overdue never before elevated. */
export function normalizeAttentionThresholds(value: unknown): AttentionThresholds {
  const record = isRecord(value) ? value : {};
  const elevatedAfterHours = wholeHoursOr(record.elevatedAfterHours, defaultAttentionThresholds.elevatedAfterHours);
  const overdueAfterHours = Math.max(
    wholeHoursOr(record.overdueAfterHours, defaultAttentionThresholds.overdueAfterHours),
    elevatedAfterHours,
  );
  return { elevatedAfterHours, overdueAfterHours };
}

export function createAttentionSettingsOperations(
  environment: SettingsEnvironment,
): Pick<SettingsOperations, "getDesktopAttentionSettings" | "saveDesktopAttentionSettings"> {
  return {
    async getDesktopAttentionSettings() {
      const database = await environment.database();
      const stored = await getSetting(database, attentionThresholdsKey);
      if (stored === undefined) return { ...defaultAttentionThresholds };
      let parsed: unknown;
      try {
        parsed = JSON.parse(stored);
      } catch {
        return { ...defaultAttentionThresholds };
      }
      return normalizeAttentionThresholds(parsed);
    },

    async saveDesktopAttentionSettings(value) {
      const database = await environment.database();
      const normalized = normalizeAttentionThresholds(value);
      await putSetting(database, attentionThresholdsKey, normalized, new Date(environment.now()));
      return normalized;
    },
  };
}

/** "kestrova-sqlite-backup-" + the time's first 17 digits (year to milliseconds) + ".sqlite". */
export function sqliteBackupFileName(now: Date): string {
  const stamp = now.toISOString().replace(/\D/g, "").slice(0, 17);
  return `kestrova-sqlite-backup-${stamp}.sqlite`;
}

export function createBackupOperations(
  environment: SettingsEnvironment,
): Pick<SettingsOperations, "createDesktopSqliteBackup"> {
  const { hostCall } = environment;
  return {
    /** A complete, compacted copy of the open database in the user's download directory. */
    async createDesktopSqliteBackup() {
      const database = await environment.database();
      const filename = sqliteBackupFileName(new Date(environment.now()));
      const directory = await hostCall("path:resolve_directory", { directory: "download" }, pathAnswer);
      const path = await hostCall("path:join", { paths: [directory, filename] }, pathAnswer);
      // "vacuum into" takes no bound value for its target: the path is quoted.
      await database.execute(`vacuum main into ${quoteSqlText(path)}`);
      return { filename, path };
    },
  };
}

/** Every settings operation over one environment. */
export function createSettingsOperations(environment: SettingsEnvironment): SettingsOperations {
  return {
    ...createOnboardingOperations(environment),
    ...createInsightsVisitOperations(environment),
    ...createGithubSettingsOperations(environment),
    ...createAttentionSettingsOperations(environment),
    ...createBackupOperations(environment),
  };
}
