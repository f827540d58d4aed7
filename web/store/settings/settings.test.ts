import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import BetterSqlite3 from "better-sqlite3";
import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type HostInvoke } from "../../edge/shell";
import { hostPortOver } from "../../edge/testing/host-port";
import type { Clock } from "../../turn/time";
import { FakeVaultHost } from "../testing/fake-vault-host";
import { createVaultClient, hostVault, type VaultClient } from "../vault";
import { unsafeBaseUrlMessage, unsupportedBaseUrlMessage } from "./github-connection";
import type { Database } from "../database";
import { runOpenSequence } from "../open";
import {
  createSettingsOperations,
  deleteSetting,
  getSetting,
  githubApiBaseHandover,
  listenToGithubApiBase,
  putSetting,
  readGithubSettings,
  repositoryRequiredMessage,
  tokenRequiredMessage,
  type SettingsEnvironment,
  type SettingsOperations,
} from ".";
import { backupFailureMessage } from "./backup";
import { cleanupTestDrivers, testDrivers } from "../testing/drivers";
import { openTestDatabase, type NodeDatabase } from "../testing/node-database";

afterAll(cleanupTestDrivers);
const availableDrivers = testDrivers.filter((driver) => driver.available);

/** A clock that answers the given times in turn, then stays at the last. */
function clockOf(...times: string[]): Clock {
  let next = 0;
  return () => new Date(times[Math.min(next++, times.length - 1)]!).getTime();
}

const noHost: HostInvoke = (name) => Promise.reject(`Host command not found: ${name}`);

// The operations of one page load, and calls that go to the current one.
let operations: SettingsOperations;
let pageEnvironment: SettingsEnvironment;

/** A page load: a new vault client and new operations over `environment`. */
function newPage(environment: Omit<SettingsEnvironment, "vault"> & { vaultHost?: FakeVaultHost }): VaultClient {
  const vault = createVaultClient(hostVault(hostPortOver(environment.vaultHost?.invoke ?? noHost).call));
  pageEnvironment = { ...environment, vault };
  operations = createSettingsOperations(pageEnvironment);
  return vault;
}

const getDesktopOnboardingState = () => operations.getDesktopOnboardingState();
const saveDesktopOnboardingState: SettingsOperations["saveDesktopOnboardingState"] = (state) =>
  operations.saveDesktopOnboardingState(state);
const visitDesktopInsights = () => operations.visitDesktopInsights();
const getDesktopGithubSettingsStatus = () => operations.getDesktopGithubSettingsStatus();
const saveDesktopGithubSettings: SettingsOperations["saveDesktopGithubSettings"] = (input) =>
  operations.saveDesktopGithubSettings(input);
const clearDesktopGithubToken = () => operations.clearDesktopGithubToken();
const getDesktopAttentionSettings = () => operations.getDesktopAttentionSettings();
const saveDesktopAttentionSettings: SettingsOperations["saveDesktopAttentionSettings"] = (value) =>
  operations.saveDesktopAttentionSettings(value);
const createDesktopSqliteBackup = () => operations.createDesktopSqliteBackup();

async function storeRaw(database: Database, key: string, text: string): Promise<void> {
  await database.execute("insert into app_settings (key, value_json, updated_at) values ($1, $2, $3)", [
    key,
    text,
    "2024-01-01T00:00:00.000Z",
  ]);
}

describe.each(availableDrivers)("the settings store on $name", (driver) => {
  it("reads, upserts and deletes one document per key", async () => {
    const database = driver.create();
    await runOpenSequence(database);
    expect(await getSetting(database, "onboarding")).toBeUndefined();

    await putSetting(database, "onboarding", { version: 1 }, new Date("2024-05-01T10:00:00.000Z"));
    await putSetting(database, "onboarding", { version: 2, completedAt: "x" }, new Date("2024-05-02T10:00:00.000Z"));
    expect(await getSetting(database, "onboarding")).toBe('{"version":2,"completedAt":"x"}');
    const rows = await database.select("select key, updated_at from app_settings where key = 'onboarding'");
    expect(rows).toEqual([{ key: "onboarding", updated_at: "2024-05-02T10:00:00.000Z" }]);

    await deleteSetting(database, "onboarding");
    await deleteSetting(database, "onboarding");
    expect(await getSetting(database, "onboarding")).toBeUndefined();
  });
});

describe("settings operations", () => {
  let database: NodeDatabase;
  let host: FakeVaultHost;
  let syncResets: number;
  let vault: VaultClient;

  /** A page load with the test's database, vault host and sync-reset counter. */
  function load(now: Clock = () => Date.now()): void {
    vault = newPage({
      database: () => Promise.resolve(database),
      now,
      host: hostPortOver(noHost),
      vaultHost: host,
      onGithubSettingsChanged: () => {
        syncResets += 1;
      },
    });
  }

  /** A later page load: the same clock, a new vault client and new page state. */
  function reload(): void {
    load(pageEnvironment.now);
  }

  const readGithubToken = (database: Database) => vault.readGithubToken(database);

  beforeEach(async () => {
    database = await openTestDatabase();
    host = new FakeVaultHost();
    syncResets = 0;
    load();
  });

  afterEach(() => {
    database.close();
  });

  /** Everything the settings store holds, as text: no secret may be in it. */
  async function allSettingsText(): Promise<string> {
    const rows = await database.select<{ value_json: string }>("select value_json from app_settings");
    return rows.map((row) => row.value_json).join("\n");
  }

  describe("readGithubSettings", () => {
    it.each([
      { what: "no row", stored: undefined, read: { repositories: [], tokenConfigured: false } },
      {
        what: "a full document",
        stored:
          '{"repositories":["a/b"," c/d ","bad",5],"viewerLogin":" me ","apiBaseUrl":"https://GHE.corp.example/api/v3/","tokenConfigured":true,"tokenStorage":"stronghold"}',
        read: {
          repositories: ["a/b", "c/d"],
          viewerLogin: " me ",
          apiBaseUrl: "https://ghe.corp.example/api/v3",
          tokenConfigured: true,
          tokenStorage: "stronghold",
        },
      },
      {
        what: "another token storage",
        stored: '{"repositories":["a/b"],"tokenConfigured":true,"tokenStorage":"keychain"}',
        read: { repositories: ["a/b"], tokenConfigured: false },
      },
      {
        what: "a flag that is not exactly true",
        stored: '{"repositories":["a/b"],"tokenConfigured":"true","tokenStorage":"stronghold"}',
        read: { repositories: ["a/b"], tokenConfigured: false },
      },
      {
        what: "members of the wrong kind",
        stored: '{"repositories":"a/b","viewerLogin":5,"apiBaseUrl":7,"tokenConfigured":true}',
        read: { repositories: [], tokenConfigured: false },
      },
      { what: "a list instead of a document", stored: '["a/b"]', read: { repositories: [], tokenConfigured: false } },
      { what: "null", stored: "null", read: { repositories: [], tokenConfigured: false } },
    ])("reads $what leniently", async ({ stored, read }) => {
      if (stored !== undefined) await storeRaw(database, "github-settings", stored);
      expect(await readGithubSettings(database)).toStrictEqual(read);
    });

    it.each([
      { what: "a text that is not JSON", stored: "{repositories:", error: SyntaxError },
      {
        what: "an invalid stored base URL",
        stored: '{"apiBaseUrl":"http://ghe.corp.example/api/v3"}',
        error: unsafeBaseUrlMessage,
      },
    ])("fails on $what", async ({ stored, error }) => {
      await storeRaw(database, "github-settings", stored);
      await expect(readGithubSettings(database)).rejects.toThrow(error);
    });
  });

  describe("saveDesktopGithubSettings", () => {
    it("keeps only the valid repositories and stores the token in the vault, not the database", async () => {
      load(clockOf("2024-05-01T12:00:00.000Z"));
      const status = await saveDesktopGithubSettings({
        repositories: "a/b , c , d/e/f, g/h",
        token: "  ghp_secretToken  ",
        viewerLogin: "  me ",
        apiBaseUrl: "  ",
      });
      expect(status).toStrictEqual({
        repositories: ["a/b", "g/h"],
        viewerLogin: "me",
        tokenConfigured: true,
        storage: "stronghold",
      });
      expect(await getSetting(database, "github-settings")).toBe(
        '{"repositories":["a/b","g/h"],"viewerLogin":"me","tokenConfigured":true,"tokenStorage":"stronghold"}',
      );
      expect(host.savedRecord("github-token")).toBe("ghp_secretToken");
      expect(await allSettingsText()).not.toContain("ghp_secretToken");
      expect(syncResets).toBe(1);
    });

    it("keeps a typed username that is not the token's login only while the user's choice holds, and names both", async () => {
      load(clockOf("2024-05-01T12:00:00.000Z"));
      await database.execute(
        "insert into local_profile (id, github_login, display_name, created_at, updated_at) values ('local', 'octocat', 'octocat', '2024-05-01T00:00:00Z', '2024-05-01T00:00:00Z')",
      );
      const typed = await saveDesktopGithubSettings({ repositories: "a/b", token: "ghp_x", viewerLogin: "octocta" });
      expect(typed).toMatchObject({ viewerLogin: "octocta", tokenLogin: "octocat" });
      expect(typed).not.toHaveProperty("viewerLoginConfirmed");

      const kept = await saveDesktopGithubSettings({
        repositories: "a/b",
        viewerLogin: "octocta",
        confirmViewerLogin: true,
      });
      expect(kept).toMatchObject({ viewerLoginConfirmed: true, tokenLogin: "octocat" });
      // A save that changes nothing keeps the choice; a new name or a new token asks again.
      expect(await saveDesktopGithubSettings({ repositories: "a/b", viewerLogin: "octocta" })).toMatchObject({
        viewerLoginConfirmed: true,
      });
      expect(await getDesktopGithubSettingsStatus()).toMatchObject({ viewerLoginConfirmed: true });
      expect(await saveDesktopGithubSettings({ repositories: "a/b", viewerLogin: "octocte" })).not.toHaveProperty(
        "viewerLoginConfirmed",
      );
      await saveDesktopGithubSettings({ repositories: "a/b", viewerLogin: "octocta", confirmViewerLogin: true });
      expect(
        await saveDesktopGithubSettings({ repositories: "a/b", token: "ghp_y", viewerLogin: "octocta" }),
      ).not.toHaveProperty("viewerLoginConfirmed");
    });

    it.each([
      {
        what: "no valid repository comes first",
        input: { repositories: "nothing valid", token: "ghp_x", apiBaseUrl: "http://ghe.corp.example/api/v3" },
        message: repositoryRequiredMessage,
      },
      {
        what: "then the base URL",
        input: { repositories: "a/b", token: "ghp_x", apiBaseUrl: "https://example.com/api/v3" },
        message: unsupportedBaseUrlMessage,
      },
      { what: "then the token", input: { repositories: "a/b", token: "   " }, message: tokenRequiredMessage },
    ])("fails before writing anything: $what", async ({ input, message }) => {
      await expect(saveDesktopGithubSettings(input)).rejects.toThrow(message);
      expect(host.count("vault:save_record")).toBe(0);
      expect(await getSetting(database, "github-settings")).toBeUndefined();
      expect(syncResets).toBe(0);
    });

    it("keeps a stored token when saved without one", async () => {
      await saveDesktopGithubSettings({ repositories: "a/b", token: "ghp_first" });
      reload(); // a later page: the token comes from the vault
      const status = await saveDesktopGithubSettings({
        repositories: "c/d",
        apiBaseUrl: "https://ghe.corp.example/api/v3",
      });
      expect(status.tokenConfigured).toBe(true);
      expect(status.apiBaseUrl).toBe("https://ghe.corp.example/api/v3");
      expect(host.savedRecord("github-token")).toBe("ghp_first");
      expect(host.count("vault:save_record")).toBe(1);
    });

    it("finds the token of an earlier store's vault in a new store, and keeps it when saved without one", async () => {
      await saveDesktopGithubSettings({ repositories: "a/b", token: "ghp_first" });
      // The database is replaced by a new one; the vault is a separate file.
      await database.execute("delete from app_settings");
      reload();
      await expect(getDesktopGithubSettingsStatus()).resolves.toMatchObject({
        repositories: [],
        tokenConfigured: true,
      });
      const status = await saveDesktopGithubSettings({ repositories: "c/d" });
      expect(status).toMatchObject({ repositories: ["c/d"], tokenConfigured: true });
      expect(host.savedRecord("github-token")).toBe("ghp_first");
    });

    it("needs a token when the vault has none, whatever the stored flag says", async () => {
      const stored = '{"repositories":["a/b"],"tokenConfigured":true,"tokenStorage":"stronghold"}';
      await storeRaw(database, "github-settings", stored);
      await expect(saveDesktopGithubSettings({ repositories: "a/b" })).rejects.toThrow(tokenRequiredMessage);
      expect(await getSetting(database, "github-settings")).toBe(stored);
      await expect(getDesktopGithubSettingsStatus()).resolves.toMatchObject({ tokenConfigured: false });
    });

    it("fails with the vault's sentence when the token cannot be stored", async () => {
      host.failNext("vault:save", "Could not save the vault snapshot: disk full");
      await expect(saveDesktopGithubSettings({ repositories: "a/b", token: "ghp_x" })).rejects.toThrow(
        "Could not save the vault snapshot: disk full",
      );
      expect(await getSetting(database, "github-settings")).toBeUndefined();
    });
  });

  describe("clearDesktopGithubToken", () => {
    it("removes the token and keeps the repositories", async () => {
      await saveDesktopGithubSettings({
        repositories: "a/b, c/d",
        token: "ghp_x",
        viewerLogin: "me",
        apiBaseUrl: "https://ghe.corp.example/api/v3",
      });
      const status = await clearDesktopGithubToken();
      const expected = {
        repositories: ["a/b", "c/d"],
        viewerLogin: "me",
        apiBaseUrl: "https://ghe.corp.example/api/v3",
        tokenConfigured: false,
        storage: "stronghold",
      };
      expect(status).toStrictEqual(expected);
      expect(await getSetting(database, "github-settings")).toBe(
        '{"repositories":["a/b","c/d"],"viewerLogin":"me","apiBaseUrl":"https://ghe.corp.example/api/v3","tokenConfigured":false}',
      );
      expect(host.savedRecord("github-token")).toBeUndefined();
      expect(syncResets).toBe(2);

      reload();
      await expect(getDesktopGithubSettingsStatus()).resolves.toStrictEqual(expected);
      expect(host.count("vault:get_record")).toBe(0);
      await expect(readGithubToken(database)).resolves.toBeUndefined();
    });
  });

  describe("onboarding state", () => {
    it.each([
      { stored: undefined, read: { version: 1 } },
      { stored: '{"version":3,"completedAt":" x ","introSkippedAt":5}', read: { version: 3, completedAt: " x " } },
      {
        stored: '{"version":2.5,"introSkippedAt":"2024-05-01T00:00:00.000Z"}',
        read: { version: 1, introSkippedAt: "2024-05-01T00:00:00.000Z" },
      },
      { stored: '{"version":"2"}', read: { version: 1 } },
    ])("reads $stored", async ({ stored, read }) => {
      if (stored !== undefined) await storeRaw(database, "onboarding", stored);
      expect(await getDesktopOnboardingState()).toStrictEqual(read);
    });

    it("fails on a stored text that is not JSON", async () => {
      await storeRaw(database, "onboarding", "{version");
      await expect(getDesktopOnboardingState()).rejects.toThrow(SyntaxError);
    });

    it.each([
      { given: { version: 0, completedAt: " " }, stored: '{"version":1}' },
      { given: { version: 2.5 }, stored: '{"version":1}' },
      {
        given: { version: 2, completedAt: " 2024-05-01T00:00:00.000Z ", introSkippedAt: "2024-04-30T00:00:00.000Z" },
        stored: '{"version":2,"completedAt":"2024-05-01T00:00:00.000Z","introSkippedAt":"2024-04-30T00:00:00.000Z"}',
      },
    ])("stores $given normalised", async ({ given, stored }) => {
      const answer = await saveDesktopOnboardingState(given);
      expect(await getSetting(database, "onboarding")).toBe(stored);
      expect(answer).toStrictEqual(JSON.parse(stored));
    });
  });

  describe("visitDesktopInsights", () => {
    it("answers one previous visit per page, even for concurrent first calls", async () => {
      const times = ["2024-05-01T09:00:00.000Z", "2024-05-01T09:00:01.000Z", "2024-05-01T09:00:02.000Z"];
      load(clockOf(...times));
      const firstPage = await Promise.all([visitDesktopInsights(), visitDesktopInsights(), visitDesktopInsights()]);
      expect(firstPage).toEqual([{}, {}, {}]);
      const lastWritten = JSON.parse((await getSetting(database, "insights-visit"))!) as { value: string };
      expect(times).toContain(lastWritten.value);

      reload();
      const secondPage = await Promise.all([visitDesktopInsights(), visitDesktopInsights()]);
      expect(secondPage).toEqual([{ previousVisitAt: lastWritten.value }, { previousVisitAt: lastWritten.value }]);
      await expect(visitDesktopInsights()).resolves.toEqual({ previousVisitAt: lastWritten.value });
    });

    it("reads again after a failed first read", async () => {
      await storeRaw(database, "insights-visit", "{broken");
      await expect(visitDesktopInsights()).rejects.toThrow(SyntaxError);
      await deleteSetting(database, "insights-visit");
      await expect(visitDesktopInsights()).resolves.toEqual({});
    });
  });

  describe("attention thresholds", () => {
    it.each([
      {
        given: { elevatedAfterHours: 0.5, overdueAfterHours: "72" },
        normalized: { elevatedAfterHours: 24, overdueAfterHours: 72 },
      },
      {
        given: { elevatedAfterHours: 2.5, overdueAfterHours: 1 },
        normalized: { elevatedAfterHours: 3, overdueAfterHours: 3 },
      },
      {
        given: { elevatedAfterHours: 100, overdueAfterHours: 50 },
        normalized: { elevatedAfterHours: 100, overdueAfterHours: 100 },
      },
      {
        given: { elevatedAfterHours: 1.49, overdueAfterHours: 1.5 },
        normalized: { elevatedAfterHours: 1, overdueAfterHours: 2 },
      },
      {
        given: { elevatedAfterHours: Infinity, overdueAfterHours: Number.NaN },
        normalized: { elevatedAfterHours: 24, overdueAfterHours: 72 },
      },
      { given: {}, normalized: { elevatedAfterHours: 24, overdueAfterHours: 72 } },
      { given: undefined, normalized: { elevatedAfterHours: 24, overdueAfterHours: 72 } },
    ])("normalises $given as it saves them, and reads them back so", async ({ given, normalized }) => {
      // The page may send anything: the data layer is where the thresholds are made whole.
      const sent = given as unknown as Parameters<typeof saveDesktopAttentionSettings>[0];
      expect(await saveDesktopAttentionSettings(sent)).toStrictEqual(normalized);
      await expect(getDesktopAttentionSettings()).resolves.toStrictEqual(normalized);
    });

    it("stores the normalised thresholds and reads them back", async () => {
      const saved = await saveDesktopAttentionSettings({ elevatedAfterHours: 2.5, overdueAfterHours: 1 });
      expect(saved).toStrictEqual({ elevatedAfterHours: 3, overdueAfterHours: 3 });
      expect(await getSetting(database, "attention_thresholds")).toBe('{"elevatedAfterHours":3,"overdueAfterHours":3}');
      await expect(getDesktopAttentionSettings()).resolves.toStrictEqual(saved);
    });

    it.each([
      { what: "no row", stored: undefined },
      { what: "a text that is not JSON", stored: "{elevated" },
    ])("falls back to the defaults for $what", async ({ stored }) => {
      if (stored !== undefined) await storeRaw(database, "attention_thresholds", stored);
      const read = await getDesktopAttentionSettings();
      expect(read).toStrictEqual({ elevatedAfterHours: 24, overdueAfterHours: 72 });
      read.elevatedAfterHours = 1; // a copy, not the shared defaults
      await expect(getDesktopAttentionSettings()).resolves.toStrictEqual({
        elevatedAfterHours: 24,
        overdueAfterHours: 72,
      });
    });
  });

  // The host keeps the API base for its origin rule instead of reading the
  // page's tables: the page hands it over at every read and write that finds
  // a new one, before the read answers, so a request sent afterwards meets it.
  describe("the API base handed to the host", () => {
    let handed: unknown[];
    let failNext: boolean;
    const invoke: HostInvoke = (name, args) => {
      if (name !== "set_github_api_base") return Promise.reject(`Host command not found: ${name}`);
      handed.push(args.apiBaseUrl);
      if (failNext) {
        failNext = false;
        return Promise.reject("The host could not take it.");
      }
      return Promise.resolve(null);
    };

    beforeEach(() => {
      handed = [];
      failNext = false;
      listenToGithubApiBase(githubApiBaseHandover(hostPortOver(invoke).call));
    });
    afterEach(() => listenToGithubApiBase(undefined));

    it("follows reads and saves, once per new base, and again after a failed handover", async () => {
      await readGithubSettings(database);
      expect(handed).toEqual([null]);
      await saveDesktopGithubSettings({
        repositories: "a/b",
        token: "ghp_first",
        apiBaseUrl: "https://GHE.corp.example/api/v3/",
      });
      expect(handed).toEqual([null, "https://ghe.corp.example/api/v3"]);
      await getDesktopGithubSettingsStatus();
      await readGithubSettings(database);
      expect(handed).toHaveLength(2);

      failNext = true;
      await saveDesktopGithubSettings({ repositories: "a/b" });
      expect(handed).toEqual([null, "https://ghe.corp.example/api/v3", null]);
      await vi.waitFor(async () => {
        await readGithubSettings(database);
        expect(handed).toEqual([null, "https://ghe.corp.example/api/v3", null, null]);
      });

      // A new page load hands it over again, whatever an earlier one sent.
      listenToGithubApiBase(githubApiBaseHandover(hostPortOver(invoke).call));
      await clearDesktopGithubToken();
      expect(handed.at(-1)).toBeNull();
      expect(handed).toHaveLength(5);
    });
  });
});

describe("the backup's failure sentence", () => {
  it.each([
    ["output file already exists", "a file of that name is already there"],
    ["unable to open database: /home/u/Downloads/x.sqlite", "the folder cannot be written to"],
    ["attempt to write a readonly database", "the folder cannot be written to"],
    ["database or disk is full", "the disk is full"],
    ["something unforeseen.", "something unforeseen"],
  ])("%j says %j", (text, reason) => {
    expect(backupFailureMessage("/home/u/Downloads", text)).toBe(
      `Could not write the backup to /home/u/Downloads: ${reason}.`,
    );
  });
});

describe.each(availableDrivers)("createDesktopSqliteBackup on $name", (driver) => {
  let downloads: string;

  beforeEach(() => {
    const root = mkdtempSync(join(tmpdir(), "kestrova-backup-"));
    // Not there yet, as on a new account: the backup asks the host to make it.
    downloads = join(root, "reviewer's downloads");
  });

  afterEach(() => {
    rmSync(join(downloads, ".."), { recursive: true, force: true });
  });

  it("writes a complete copy named after the time into the download directory", async () => {
    const database = driver.create();
    await runOpenSequence(database);
    await putSetting(database, "onboarding", { version: 7 });
    // The host's paths plugin, answering for the test's download directory.
    const paths: HostInvoke = async (name, args) => {
      if (name === "path:resolve_directory" && args.directory === "download") {
        // As the host does: made on request when missing.
        if (args.create === true) mkdirSync(downloads, { recursive: true });
        return downloads;
      }
      if (name === "path:join") return join(...(args.paths as string[]));
      throw `Host command not found: ${name}`;
    };
    newPage({
      database: () => Promise.resolve(database),
      now: clockOf("2024-05-01T12:34:56.789Z"),
      host: hostPortOver(paths),
    });

    const backup = await createDesktopSqliteBackup();
    expect(backup).toStrictEqual({
      filename: "kestrova-sqlite-backup-20240501123456789.sqlite",
      path: join(downloads, "kestrova-sqlite-backup-20240501123456789.sqlite"),
    });
    const copy = new BetterSqlite3(backup.path, { readonly: true });
    try {
      expect(copy.prepare("select value_json from app_settings where key = 'onboarding'").get()).toEqual({
        value_json: '{"version":7}',
      });
    } finally {
      copy.close();
    }

    // The same name again: the engine refuses in a sentence naming the folder, the first copy stays.
    const before = readFileSync(backup.path);
    await expect(createDesktopSqliteBackup()).rejects.toThrow(
      `Could not write the backup to ${downloads}: a file of that name is already there.`,
    );
    expect(existsSync(backup.path)).toBe(true);
    expect(readFileSync(backup.path).equals(before)).toBe(true);
  });
});
