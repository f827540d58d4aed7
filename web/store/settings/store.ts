// The settings store: one JSON document per key in `app_settings`, and the
// lenient reader of the GitHub connection settings. Kept apart from the
// settings operations so the vault client can use it without a cycle.

import { normalizeApiBaseUrl, parseRepositoryList } from "./github-connection";
import type { Database } from "../database";
import { isRecord } from "../../edge/values";

export const githubSettingsKey = "github-settings";

/** The stored JSON text under `key`, or undefined when there is no row. The caller parses it. */
export async function getSetting(database: Database, key: string): Promise<string | undefined> {
  const rows = await database.select<{ value_json: unknown }>("select value_json from app_settings where key = $1", [
    key,
  ]);
  const stored = rows[0]?.value_json;
  return typeof stored === "string" ? stored : undefined;
}

/** Writes the JSON text of `value` with the time as `updated_at`, in one upsert keyed on `key`. */
export async function putSetting(
  database: Database,
  key: string,
  value: unknown,
  now: Date = new Date(),
): Promise<void> {
  const text = JSON.stringify(value);
  if (text === undefined) throw new Error(`The setting ${key} has no JSON form.`);
  await database.execute(
    "insert into app_settings (key, value_json, updated_at) values ($1, $2, $3) " +
      "on conflict (key) do update set value_json = excluded.value_json, updated_at = excluded.updated_at",
    [key, text, now.toISOString()],
  );
}

/** Deletes the row; a missing key is no error. */
export async function deleteSetting(database: Database, key: string): Promise<void> {
  await database.execute("delete from app_settings where key = $1", [key]);
}

/** Told the saved API base (undefined: the public API) at every read and write of the GitHub settings. */
export type GithubApiBaseListener = (apiBaseUrl: string | undefined) => void;

let githubApiBaseListener: GithubApiBaseListener | undefined;

/**
 * The host's origin rule keeps the API base in memory: it must never read the
 * page's tables itself, so the page hands it over whenever it meets the settings.
 */
export function listenToGithubApiBase(listener: GithubApiBaseListener | undefined): void {
  githubApiBaseListener = listener;
}

export interface GithubSettings {
  readonly repositories: string[];
  readonly viewerLogin?: string;
  /** The user chose to keep a `viewerLogin` that is not the token's login. */
  readonly viewerLoginConfirmed?: boolean;
  /** The normalised API base URL; absent for the public endpoint. */
  readonly apiBaseUrl?: string;
  readonly tokenConfigured: boolean;
  readonly tokenStorage?: "stronghold";
}

/**
 * The stored GitHub settings, read leniently: a member of the wrong kind is
 * left out rather than failing the read. A text that is not JSON, or a stored
 * base URL that no longer passes the check, does fail it.
 */
export async function readGithubSettings(database: Database): Promise<GithubSettings> {
  const stored = await getSetting(database, githubSettingsKey);
  if (stored === undefined) {
    githubApiBaseListener?.(undefined);
    return { repositories: [], tokenConfigured: false };
  }
  const parsed: unknown = JSON.parse(stored);
  const document = isRecord(parsed) ? parsed : {};

  const tokenConfigured = document.tokenStorage === "stronghold" && document.tokenConfigured === true;
  const listed = Array.isArray(document.repositories)
    ? document.repositories.filter((entry): entry is string => typeof entry === "string")
    : [];
  const settings: { -readonly [K in keyof GithubSettings]: GithubSettings[K] } = {
    repositories: parseRepositoryList(listed.join(",")),
    tokenConfigured,
  };
  if (typeof document.viewerLogin === "string") settings.viewerLogin = document.viewerLogin;
  if (settings.viewerLogin !== undefined && document.viewerLoginConfirmed === true)
    settings.viewerLoginConfirmed = true;
  if (typeof document.apiBaseUrl === "string") {
    const apiBaseUrl = normalizeApiBaseUrl(document.apiBaseUrl);
    if (apiBaseUrl !== undefined) settings.apiBaseUrl = apiBaseUrl;
  }
  if (tokenConfigured) settings.tokenStorage = "stronghold";
  githubApiBaseListener?.(settings.apiBaseUrl);
  return settings;
}

/** Stores the settings under "github-settings", members in their fixed order. */
export async function writeGithubSettings(database: Database, settings: GithubSettings, now?: Date): Promise<void> {
  await putSetting(
    database,
    githubSettingsKey,
    {
      repositories: settings.repositories,
      viewerLogin: settings.viewerLogin,
      viewerLoginConfirmed: settings.viewerLoginConfirmed === true ? true : undefined,
      apiBaseUrl: settings.apiBaseUrl,
      tokenConfigured: settings.tokenConfigured,
      tokenStorage: settings.tokenStorage,
    },
    now,
  );
  githubApiBaseListener?.(settings.apiBaseUrl);
}
