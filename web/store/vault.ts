// The data layer's vault client: opens the encrypted vault once per client
// (one per page) and reads and writes its two secrets, the GitHub token and the OpenRouter key.
// The host owns the vault password and the salt; the vault plugin owns the
// snapshot. Secrets never reach the database, the log or an error text.

import { z } from "zod";
import type { Database } from "./database";
import { deleteSetting, getSetting, readGithubSettings, type GithubSettings } from "./settings/store";
import type { HostCall } from "../edge/shell";

const vaultSnapshotFileName = "github-token.stronghold";
const vaultClientName = "kestrova";
const githubTokenRecord = "github-token";
const openRouterApiKeyRecord = "openrouter-api-key";
/** The settings key under which an earlier version kept the vault password. */
export const legacyVaultPasswordKey = "stronghold-unlock-secret";

export const missingGithubTokenMessage =
  "GitHub settings are saved, but the GitHub token is missing from the vault. Re-enter your GitHub token in Settings.";

export const unreadableVaultText =
  "The saved GitHub token cannot be read: the vault no longer opens with this computer's vault password and salt (they were lost or changed, or the vault file is damaged). Paste a new token to replace it; the unreadable vault is kept aside, and your repositories and settings stay.";

/** The snapshot exists but does not open with the host's password and salt. */
export class UnreadableVaultError extends Error {
  constructor() {
    super(unreadableVaultText);
    this.name = "UnreadableVaultError";
  }
}

/** The vault plugin's operations on one snapshot, as the page uses them. */
export interface VaultPlugin {
  initialize(snapshotPath: string, password: string): Promise<void>;
  loadClient(snapshotPath: string, client: string): Promise<void>;
  createClient(snapshotPath: string, client: string): Promise<void>;
  save(snapshotPath: string): Promise<void>;
  /** The record's bytes, or undefined when the store has no such record. */
  getRecord(snapshotPath: string, client: string, key: string): Promise<Uint8Array | undefined>;
  saveRecord(snapshotPath: string, client: string, key: string, value: Uint8Array): Promise<void>;
  removeRecord(snapshotPath: string, client: string, key: string): Promise<void>;
  /** Keeps an unreadable snapshot aside and opens a new, empty one; answers where the old one went. */
  /** The host decides with its own password whether the snapshot is unreadable. */
  replaceUnreadable(snapshotPath: string): Promise<string>;
}

/** What the vault client needs of the host. */
export interface VaultHost {
  readonly plugin: VaultPlugin;
  /** The host command `read_or_create_stronghold_password`. */
  readOrCreateStrongholdPassword(legacyPassword: string | undefined): Promise<string>;
  /** "github-token.stronghold" in the application data directory. */
  resolveSnapshotPath(): Promise<string>;
}

/** The opened vault (for saving) and the store of the client "kestrova" (for records). */
export interface VaultHandle {
  readonly vault: { save(): Promise<void> };
  readonly store: {
    get(key: string): Promise<Uint8Array | undefined>;
    insert(key: string, value: Uint8Array): Promise<void>;
    remove(key: string): Promise<void>;
  };
}

export interface GithubCredentials extends GithubSettings {
  readonly token: string;
}

const textAnswer = z.string().min(1);
const recordAnswer = z.array(z.number().int().min(0).max(255)).nullable();

/** The vault over the host's plugin and command. */
export function hostVault(call: HostCall): VaultHost {
  const done = async (name: string, args: Record<string, unknown>) => {
    await call(name, args);
  };
  return {
    plugin: {
      initialize: (snapshotPath, password) => done("vault:initialize", { snapshotPath, password }),
      loadClient: (snapshotPath, client) => done("vault:load_client", { snapshotPath, client }),
      createClient: (snapshotPath, client) => done("vault:create_client", { snapshotPath, client }),
      save: (snapshotPath) => done("vault:save", { snapshotPath }),
      async getRecord(snapshotPath, client, key) {
        const bytes = await call("vault:get_record", { snapshotPath, client, key }, recordAnswer);
        return bytes === null ? undefined : Uint8Array.from(bytes);
      },
      saveRecord: (snapshotPath, client, key, value) =>
        done("vault:save_record", { snapshotPath, client, key, value: Array.from(value) }),
      removeRecord: (snapshotPath, client, key) => done("vault:remove_record", { snapshotPath, client, key }),
      replaceUnreadable: (snapshotPath) => call("vault:replace_unreadable", { snapshotPath }, z.string()),
    },
    readOrCreateStrongholdPassword(legacyPassword) {
      const args = legacyPassword === undefined ? {} : { legacyPassword };
      return call("read_or_create_stronghold_password", args, textAnswer);
    },
    async resolveSnapshotPath() {
      const directory = await call("path:resolve_directory", { directory: "appData" }, textAnswer);
      return call("path:join", { paths: [directory, vaultSnapshotFileName] }, textAnswer);
    },
  };
}

interface SecretCache {
  value: string | undefined;
  pending: Promise<string | undefined> | undefined;
  /** Counts writes and clears, so a read that started before one cannot undo it. */
  generation: number;
}

function forget(cache: SecretCache): void {
  cache.value = undefined;
  cache.pending = undefined;
  cache.generation += 1;
}

/** The legacy vault password of the settings store, or undefined. */
async function readLegacyVaultPassword(database: Database): Promise<string | undefined> {
  const stored = await getSetting(database, legacyVaultPasswordKey);
  if (stored === undefined) return undefined;
  let document: unknown;
  try {
    document = JSON.parse(stored);
  } catch {
    return undefined;
  }
  const value = (document as { value?: unknown } | null)?.value;
  return typeof value === "string" && value.length > 0 ? value : undefined;
}

export interface VaultClient {
  /** The host's vault password; a legacy one is handed over once and then deleted. */
  readVaultPassword(database: Database): Promise<string>;
  /**
   * The vault. The first call opens it; every later call gets the same
   * pending or settled result, a failure included, for the client's life.
   */
  openVault(database: Database): Promise<VaultHandle>;
  /** The GitHub token, or undefined when the vault has none. */
  readGithubToken(database: Database): Promise<string | undefined>;
  writeGithubToken(database: Database, token: string): Promise<void>;
  clearGithubToken(database: Database): Promise<void>;
  /** The OpenRouter API key, or undefined when the vault has none. */
  readOpenRouterApiKey(database: Database): Promise<string | undefined>;
  /** The key has no removal: it is only ever overwritten. */
  writeOpenRouterApiKey(database: Database, apiKey: string): Promise<void>;
  /** The GitHub settings with the token, or undefined when no repository is configured. */
  loadGithubCredentials(database: Database): Promise<GithubCredentials | undefined>;
}

const encoder = new TextEncoder();
const decoder = new TextDecoder();

/** One client per page: its opening and its two secret caches last until the page reloads. */
export function createVaultClient(host: VaultHost): VaultClient {
  let opening: Promise<VaultHandle> | undefined;
  const githubTokenCache: SecretCache = { value: undefined, pending: undefined, generation: 0 };
  const openRouterKeyCache: SecretCache = { value: undefined, pending: undefined, generation: 0 };

  async function readVaultPassword(database: Database): Promise<string> {
    const legacy = await readLegacyVaultPassword(database);
    const password = await host.readOrCreateStrongholdPassword(legacy);
    // Deleted even when the host kept its own file and ignored the handover.
    if (legacy !== undefined) await deleteSetting(database, legacyVaultPasswordKey);
    return password;
  }

  async function loadedHandle(snapshotPath: string): Promise<VaultHandle> {
    const { plugin } = host;
    try {
      await plugin.loadClient(snapshotPath, vaultClientName);
    } catch {
      await plugin.createClient(snapshotPath, vaultClientName);
      await plugin.save(snapshotPath);
    }
    return {
      vault: { save: () => plugin.save(snapshotPath) },
      store: {
        get: (key) => plugin.getRecord(snapshotPath, vaultClientName, key),
        insert: (key, value) => plugin.saveRecord(snapshotPath, vaultClientName, key, value),
        remove: (key) => plugin.removeRecord(snapshotPath, vaultClientName, key),
      },
    };
  }

  async function openOnce(database: Database): Promise<VaultHandle> {
    const password = await readVaultPassword(database);
    const snapshotPath = await host.resolveSnapshotPath();
    try {
      await host.plugin.initialize(snapshotPath, password);
    } catch (error) {
      // The host's own reason goes to the log; the user gets what to do.
      console.warn("The vault could not be opened:", error);
      throw new UnreadableVaultError();
    }
    return loadedHandle(snapshotPath);
  }

  async function replaceOnce(database: Database): Promise<VaultHandle> {
    // Read first, so the host's password file is there (a legacy one handed over).
    await readVaultPassword(database);
    const snapshotPath = await host.resolveSnapshotPath();
    const aside = await host.plugin.replaceUnreadable(snapshotPath);
    if (aside !== "") console.warn(`The unreadable vault was kept as ${aside}.`);
    forget(githubTokenCache);
    forget(openRouterKeyCache);
    return loadedHandle(snapshotPath);
  }

  function openVault(database: Database): Promise<VaultHandle> {
    opening ??= openOnce(database);
    return opening;
  }

  /** Saving a secret is the user's answer to an unreadable vault: it is replaced by a new one. */
  async function openForWrite(database: Database): Promise<VaultHandle> {
    const current = openVault(database);
    try {
      return await current;
    } catch (error) {
      if (!(error instanceof UnreadableVaultError)) throw error;
      // Concurrent writers share one replacement.
      let next = opening;
      if (next === current || next === undefined) {
        next = replaceOnce(database);
        opening = next;
      }
      return next;
    }
  }

  function readSecret(database: Database, record: string, cache: SecretCache): Promise<string | undefined> {
    if (cache.value !== undefined) return Promise.resolve(cache.value);
    if (cache.pending) return cache.pending;
    const generation = cache.generation;
    const read: Promise<string | undefined> = (async () => {
      const { store } = await openVault(database);
      const bytes = await store.get(record);
      const text = bytes === undefined ? "" : decoder.decode(bytes);
      if (text === "") return undefined;
      // A write or a clear that came in meanwhile is newer than this read.
      if (cache.generation === generation) cache.value = text;
      return text;
    })();
    cache.pending = read;
    read.then(
      (text) => {
        if (text === undefined && cache.pending === read) cache.pending = undefined;
      },
      () => {
        if (cache.pending === read) cache.pending = undefined;
      },
    );
    return read;
  }

  async function writeSecret(database: Database, record: string, cache: SecretCache, secret: string): Promise<void> {
    const { vault, store } = await openForWrite(database);
    await store.insert(record, encoder.encode(secret));
    await vault.save();
    forget(cache);
    if (secret !== "") {
      cache.value = secret;
      cache.pending = Promise.resolve(secret);
    }
  }

  const readGithubToken = (database: Database) => readSecret(database, githubTokenRecord, githubTokenCache);

  return {
    readVaultPassword,
    openVault,
    readGithubToken,
    writeGithubToken: (database, token) => writeSecret(database, githubTokenRecord, githubTokenCache, token),
    async clearGithubToken(database) {
      const { vault, store } = await openVault(database);
      await store.remove(githubTokenRecord);
      await vault.save();
      forget(githubTokenCache);
    },
    readOpenRouterApiKey: (database) => readSecret(database, openRouterApiKeyRecord, openRouterKeyCache),
    writeOpenRouterApiKey: (database, apiKey) =>
      writeSecret(database, openRouterApiKeyRecord, openRouterKeyCache, apiKey),
    async loadGithubCredentials(database) {
      const settings = await readGithubSettings(database);
      if (settings.repositories.length === 0) return undefined;
      const token = await readGithubToken(database);
      if (token === undefined) throw new Error(missingGithubTokenMessage);
      return { ...settings, token };
    },
  };
}
