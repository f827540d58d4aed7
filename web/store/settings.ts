// The simple settings of the data layer: onboarding, the insights visit, the
// GitHub connection with its token, the attention thresholds, and the
// database backup. Each operation obtains the page's database handle first.

import { z } from "zod";
import { hostCall } from "../frame/shell";
import { clearGithubToken, readGithubToken, writeGithubToken } from "./vault";
import { normalizeApiBaseUrl, parseRepositoryList } from "../github/settings";
import { defaultAttentionThresholds, type AttentionThresholds } from "../turn";
import { openDatabase, type Database } from "./database";
import { trimOrUndefined } from "./ids";
import { getSetting, putSetting, readGithubSettings, writeGithubSettings, type GithubSettings } from "./settings-store";
import { quoteSqlText } from "./sql";
import { isRecord } from "./values";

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

/** What the operations take from outside: the clock, the database, the download folder. */
export interface SettingsEnvironment {
  readonly now: () => Date;
  readonly database: () => Promise<Database>;
  /** The file name joined to the user's download directory. */
  readonly downloadFilePath: (fileName: string) => Promise<string>;
}

const pathAnswer = z.string().min(1);

async function hostDownloadFilePath(fileName: string): Promise<string> {
  const directory = await hostCall("path:resolve_directory", { directory: "download" }, pathAnswer);
  return hostCall("path:join", { paths: [directory, fileName] }, pathAnswer);
}

const hostEnvironment: SettingsEnvironment = {
  now: () => new Date(),
  database: openDatabase,
  downloadFilePath: hostDownloadFilePath,
};

let environment: SettingsEnvironment = hostEnvironment;
// Page-wide: the answer of the page's first insights visit.
let insightsVisitMemory: Promise<InsightsVisit> | undefined;
const syncMemoryResets = new Set<() => void>();

/** Tests hand in their own clock, database and download folder; this also forgets the page state. */
export function useSettingsEnvironmentForTesting(overrides?: Partial<SettingsEnvironment>): void {
  environment = { ...hostEnvironment, ...overrides };
  insightsVisitMemory = undefined;
}

/** A page reload, as far as the settings operations are concerned. */
export function resetSettingsPageStateForTesting(): void {
  insightsVisitMemory = undefined;
}

/**
 * The sync engine registers how to empty its memories of recent successes and
 * failures; saving the GitHub settings or clearing the token runs it so the
 * next sync is decided afresh. Answers the unregistering function.
 */
export function registerSyncMemoryReset(reset: () => void): () => void {
  syncMemoryResets.add(reset);
  return () => syncMemoryResets.delete(reset);
}

function forgetRecentSyncs(): void {
  for (const reset of syncMemoryResets) reset();
}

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

export async function getDesktopOnboardingState(): Promise<OnboardingState> {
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
}

export async function saveDesktopOnboardingState(state: OnboardingState): Promise<OnboardingState> {
  const database = await environment.database();
  const normalized = onboardingState(
    positiveIntegerOrOne(state?.version),
    trimmedText(state?.completedAt),
    trimmedText(state?.introSkippedAt),
  );
  await putSetting(database, onboardingKey, normalized, environment.now());
  return normalized;
}

async function readPreviousVisit(database: Database): Promise<InsightsVisit> {
  const stored = await getSetting(database, insightsVisitKey);
  if (stored === undefined) return {};
  const parsed: unknown = JSON.parse(stored);
  const value = isRecord(parsed) ? parsed.value : undefined;
  return typeof value === "string" && value !== "" ? { previousVisitAt: value } : {};
}

/**
 * Answers the last visit of an earlier page load: the page's first call reads
 * it (concurrent first calls share that read, so none sees another's write),
 * and every call records the current time.
 */
export async function visitDesktopInsights(): Promise<InsightsVisit> {
  const database = await environment.database();
  if (!insightsVisitMemory) {
    const reading = readPreviousVisit(database);
    insightsVisitMemory = reading;
    // A failed read is not remembered: the next visit reads again.
    reading.catch(() => {
      if (insightsVisitMemory === reading) insightsVisitMemory = undefined;
    });
  }
  const memory = await insightsVisitMemory;
  const now = environment.now();
  await putSetting(database, insightsVisitKey, { value: now.toISOString() }, now);
  return { ...memory };
}

export async function getDesktopGithubSettingsStatus(): Promise<GithubSettingsStatus> {
  const database = await environment.database();
  const settings = await readGithubSettings(database);
  // The vault is consulted only when the settings say a token is stored.
  const tokenConfigured = settings.tokenConfigured && Boolean(await readGithubToken(database));
  return githubStatus(settings, tokenConfigured);
}

export async function saveDesktopGithubSettings(input: GithubSettingsInput): Promise<GithubSettingsStatus> {
  const database = await environment.database();
  const repositories = parseRepositoryList(input.repositories);
  if (repositories.length === 0) throw new Error(repositoryRequiredMessage);
  const token = typeof input.token === "string" ? input.token.trim() : undefined;
  const apiBaseUrl = normalizeApiBaseUrl(input.apiBaseUrl);

  const current = await readGithubSettings(database);
  let tokenConfigured: boolean;
  if (token) {
    // Stays stored even if writing the settings below fails.
    await writeGithubToken(database, token);
    tokenConfigured = true;
  } else {
    tokenConfigured = current.tokenConfigured && Boolean(await readGithubToken(database));
  }
  if (!tokenConfigured) throw new Error(tokenRequiredMessage);

  const settings: GithubSettings = {
    repositories,
    viewerLogin: trimmedText(input.viewerLogin),
    apiBaseUrl,
    tokenConfigured: true,
    tokenStorage: "stronghold",
  };
  await writeGithubSettings(database, settings, environment.now());
  forgetRecentSyncs();
  return githubStatus(settings, true);
}

export async function clearDesktopGithubToken(): Promise<GithubSettingsStatus> {
  const database = await environment.database();
  const current = await readGithubSettings(database);
  await clearGithubToken(database);
  const settings: GithubSettings = {
    repositories: current.repositories,
    viewerLogin: current.viewerLogin,
    apiBaseUrl: current.apiBaseUrl,
    tokenConfigured: false,
  };
  await writeGithubSettings(database, settings, environment.now());
  forgetRecentSyncs();
  return githubStatus(settings, false);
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

export async function getDesktopAttentionSettings(): Promise<AttentionThresholds> {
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
}

export async function saveDesktopAttentionSettings(value: AttentionThresholds): Promise<AttentionThresholds> {
  const database = await environment.database();
  const normalized = normalizeAttentionThresholds(value);
  await putSetting(database, attentionThresholdsKey, normalized, environment.now());
  return normalized;
}

/** "kestrova-sqlite-backup-" + the time's first 17 digits (year to milliseconds) + ".sqlite". */
export function sqliteBackupFileName(now: Date): string {
  const stamp = now.toISOString().replace(/\D/g, "").slice(0, 17);
  return `kestrova-sqlite-backup-${stamp}.sqlite`;
}

/** A complete, compacted copy of the open database in the user's download directory. */
export async function createDesktopSqliteBackup(): Promise<SqliteBackup> {
  const database = await environment.database();
  const filename = sqliteBackupFileName(environment.now());
  const path = await environment.downloadFilePath(filename);
  // "vacuum into" takes no bound value for its target: the path is quoted.
  await database.execute(`vacuum main into ${quoteSqlText(path)}`);
  return { filename, path };
}
