// The data layer's AI settings and review settings: the readers other parts
// use, and the four operations of the settings page, made from an environment
// so tests hand in their own database, clock and vault.

import type { Database } from "../store/database";
import { getSetting, putSetting } from "../store/settings/store";
import type { VaultClient } from "../store/vault";
import type { Clock } from "../turn/time";
import {
  aiSettingsKey,
  defaultAiSettings,
  defaultReviewSettings,
  normalizeAiProvider,
  parseAiSettings,
  parseReviewSettings,
  resolveAiModel,
  reviewSettingsKey,
  type AiSettings,
  type AiSettingsInput,
  type ReviewSettings,
} from "./settings";

import { openRouterKeyRequiredMessage } from "./settings";

export { openRouterKeyRequiredMessage };

async function readStored<T>(database: Database, key: string, parse: (value: unknown) => T, fallback: T): Promise<T> {
  const text = await getSetting(database, key);
  if (text === undefined) return fallback;
  try {
    return parse(JSON.parse(text));
  } catch {
    // A bad stored value never fails a read; it stays until the next save.
    return fallback;
  }
}

/** The stored AI settings, or the defaults for a missing or unreadable row. */
export function readAiSettings(database: Database): Promise<AiSettings> {
  return readStored(database, aiSettingsKey, parseAiSettings, defaultAiSettings);
}

/** The stored review settings, or the defaults for a missing or unreadable row. */
export function readReviewSettings(database: Database): Promise<ReviewSettings> {
  return readStored(database, reviewSettingsKey, parseReviewSettings, defaultReviewSettings);
}

/** What the operations take from outside (the page's data environment has it all). */
export interface AiSettingsEnvironment {
  readonly database: () => Promise<Database>;
  readonly now: Clock;
  /** The key's reader is memoised by the vault client; its writer saves the snapshot at once. */
  readonly vault: Pick<VaultClient, "readOpenRouterApiKey" | "writeOpenRouterApiKey">;
}

export interface AiSettingsOperations {
  getDesktopAiSettings(): Promise<AiSettings>;
  saveDesktopAiSettings(input: AiSettingsInput): Promise<AiSettings>;
  getDesktopReviewSettings(): Promise<ReviewSettings>;
  saveDesktopReviewSettings(value: unknown): Promise<ReviewSettings>;
}

export function createAiSettingsOperations(env: AiSettingsEnvironment): AiSettingsOperations {
  const vaultHasKey = async (database: Database) => ((await env.vault.readOpenRouterApiKey(database)) ?? "") !== "";
  const now = () => new Date(env.now());

  return {
    async getDesktopAiSettings() {
      const database = await env.database();
      const stored = await readAiSettings(database);
      const apiKeyConfigured = stored.apiKeyConfigured && (await vaultHasKey(database));
      return { enabled: stored.enabled, provider: stored.provider, model: stored.model, apiKeyConfigured };
    },

    async saveDesktopAiSettings(input) {
      const database = await env.database();
      const current = await readAiSettings(database);
      const apiKey = typeof input.apiKey === "string" ? input.apiKey.trim() : "";
      let apiKeyConfigured: boolean;
      if (apiKey !== "") {
        await env.vault.writeOpenRouterApiKey(database, apiKey);
        apiKeyConfigured = true;
      } else {
        apiKeyConfigured = current.apiKeyConfigured && (await vaultHasKey(database));
      }
      const provider = normalizeAiProvider(input.provider);
      const enabled = input.enabled === true;
      if (enabled && provider === "openrouter" && !apiKeyConfigured) throw new Error(openRouterKeyRequiredMessage);
      const settings: AiSettings = {
        enabled,
        provider,
        model: resolveAiModel(input.model, provider),
        apiKeyConfigured,
      };
      await putSetting(database, aiSettingsKey, settings, now());
      return settings;
    },

    async getDesktopReviewSettings() {
      return readReviewSettings(await env.database());
    },

    async saveDesktopReviewSettings(value) {
      // Parsed before the database is touched: a value that is not an object writes nothing.
      const settings = parseReviewSettings(value);
      const database = await env.database();
      await putSetting(database, reviewSettingsKey, { model: settings.model, effort: settings.effort }, now());
      return settings;
    },
  };
}
