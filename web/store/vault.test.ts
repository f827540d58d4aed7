import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { Database } from "./database";
import { getSetting, putSetting, writeGithubSettings } from "./settings/store";
import { faultyDatabase, injectedFailureText } from "./testing/faulty-database";
import { openTestDatabase, type NodeDatabase } from "./testing/node-database";
import { hostPortOver } from "../host/testing/host-port";
import { FakeVaultHost, fakeSnapshotPath } from "./testing/fake-vault-host";
import {
  createVaultClient,
  hostVault,
  legacyVaultPasswordKey,
  missingGithubTokenMessage,
  unreadableVaultText,
  type VaultClient,
} from "./vault";

let host: FakeVaultHost;
let database: NodeDatabase;
// One client per page load.
let client: VaultClient;

function newPage(): void {
  client = createVaultClient(hostVault(hostPortOver(host.invoke).call));
}

const openVault: VaultClient["openVault"] = (database) => client.openVault(database);
const readVaultPassword: VaultClient["readVaultPassword"] = (database) => client.readVaultPassword(database);
const readGithubToken: VaultClient["readGithubToken"] = (database) => client.readGithubToken(database);
const writeGithubToken: VaultClient["writeGithubToken"] = (database, token) => client.writeGithubToken(database, token);
const clearGithubToken: VaultClient["clearGithubToken"] = (database) => client.clearGithubToken(database);
const readOpenRouterApiKey: VaultClient["readOpenRouterApiKey"] = (database) => client.readOpenRouterApiKey(database);
const writeOpenRouterApiKey: VaultClient["writeOpenRouterApiKey"] = (database, apiKey) =>
  client.writeOpenRouterApiKey(database, apiKey);
const loadGithubCredentials: VaultClient["loadGithubCredentials"] = (database) =>
  client.loadGithubCredentials(database);

beforeEach(async () => {
  host = new FakeVaultHost();
  newPage();
  database = await openTestDatabase();
});

afterEach(() => {
  database.close();
});

/** The page reloads; the host process keeps running. */
function reloadPage(): void {
  newPage();
}

/** The program ends and starts again. */
function restartProgram(): void {
  host.restart();
  newPage();
}

describe("openVault", () => {
  it("opens once for concurrent callers and starts a new vault with its client saved", async () => {
    const [first, , , last] = await Promise.all([
      openVault(database),
      readGithubToken(database),
      readOpenRouterApiKey(database),
      openVault(database),
    ]);
    expect(last).toBe(first);
    expect(host.calls).toEqual([
      "read_or_create_stronghold_password",
      "path:resolve_directory",
      "path:join",
      "vault:initialize",
      "vault:load_client",
      "vault:create_client",
      "vault:save",
      "vault:get_record",
      "vault:get_record",
    ]);
    expect(host.disk.get(fakeSnapshotPath)?.clients.has("kestrova")).toBe(true);
  });

  it("loads the existing client on later starts", async () => {
    await openVault(database);
    restartProgram();
    host.calls.length = 0;
    await openVault(database);
    expect(host.calls.filter((c) => c.startsWith("vault:"))).toEqual(["vault:initialize", "vault:load_client"]);
  });

  it.each([
    ["the password command", "read_or_create_stronghold_password", "Could not read the vault password file: denied"],
    ["the data directory", "path:resolve_directory", "could not resolve the data directory"],
  ])("keeps a failure of %s for the rest of the page", async (_what, failing, text) => {
    host.failNext(failing, text);
    await expect(openVault(database)).rejects.toThrow(text);
    const callsAfterFailure = host.calls.length;
    await expect(openVault(database)).rejects.toThrow(text);
    await expect(readGithubToken(database)).rejects.toThrow(text);
    await expect(writeGithubToken(database, "ghp_new")).rejects.toThrow(text);
    expect(host.calls.length).toBe(callsAfterFailure);

    reloadPage();
    await expect(openVault(database)).resolves.toBeDefined();
  });

  it("fails when the client can neither be loaded nor created", async () => {
    host.failNext("vault:create_client", "no room for a client");
    await expect(openVault(database)).rejects.toThrow("no room for a client");
    expect(host.count("vault:save")).toBe(0);
  });

  it("opens with the password of the earlier start, so a wrong one is refused", async () => {
    await writeGithubToken(database, "ghp_first");
    restartProgram();
    host.passwordFile = "a-different-password";
    await expect(readGithubToken(database)).rejects.toThrow(unreadableVaultText);
    expect(host.savedRecord("github-token")).toBe("ghp_first");
  });
});

describe("a vault that does not open with the host's password and salt", () => {
  beforeEach(async () => {
    await writeGithubSettings(
      database,
      { repositories: ["acme/api"], tokenConfigured: true, tokenStorage: "stronghold" },
      new Date(0),
    );
    await writeGithubToken(database, "ghp_first");
    await writeOpenRouterApiKey(database, "sk-or-first");
    restartProgram();
  });

  it.each([
    ["a lost password file", () => (host.passwordFile = undefined)],
    [
      "a damaged snapshot or salt",
      () => host.failNext("vault:initialize", "The vault snapshot could not be decrypted."),
    ],
  ])("after %s says the token cannot be read, for every read of the page", async (_what, damage) => {
    damage();
    await expect(readGithubToken(database)).rejects.toThrow(unreadableVaultText);
    await expect(readOpenRouterApiKey(database)).rejects.toThrow(unreadableVaultText);
    await expect(loadGithubCredentials(database)).rejects.toThrow(unreadableVaultText);
    expect(host.count("vault:replace_unreadable")).toBe(0);
  });

  it("is kept aside and replaced by a new one when a token is saved", async () => {
    host.passwordFile = "a-new-password";
    await expect(readGithubToken(database)).rejects.toThrow(unreadableVaultText);
    await writeGithubToken(database, "ghp_second");

    const aside = [...host.disk.keys()].filter((path) => path !== fakeSnapshotPath);
    expect(aside).toHaveLength(1);
    expect(host.savedRecord("github-token", "kestrova", aside[0])).toBe("ghp_first");
    expect(host.savedRecord("github-token")).toBe("ghp_second");
    // The old vault's other secret is not carried into the new one.
    expect(await readOpenRouterApiKey(database)).toBeUndefined();

    restartProgram();
    expect(await readGithubToken(database)).toBe("ghp_second");
  });
});

describe("readVaultPassword", () => {
  it.each([
    { stored: undefined, handedOver: undefined, kept: false },
    { stored: '{"value":"old-scheme-password"}', handedOver: "old-scheme-password", kept: false },
    { stored: '{"value":""}', handedOver: undefined, kept: true },
    { stored: '{"value":5}', handedOver: undefined, kept: true },
    { stored: '"old-scheme-password"', handedOver: undefined, kept: true },
    { stored: "not json", handedOver: undefined, kept: true },
  ])("legacy row $stored hands over $handedOver", async ({ stored, handedOver, kept }) => {
    if (stored !== undefined) {
      await database.execute("insert into app_settings (key, value_json, updated_at) values ($1, $2, $3)", [
        legacyVaultPasswordKey,
        stored,
        "2024-05-01T00:00:00.000Z",
      ]);
    }
    const password = await readVaultPassword(database);
    expect(host.legacyArguments).toEqual([handedOver]);
    expect(password).toBe(host.passwordFile);
    if (handedOver !== undefined) expect(password).toBe(handedOver);
    expect(await getSetting(database, legacyVaultPasswordKey)).toBe(kept ? stored : undefined);
  });

  it("deletes the legacy row even when the host keeps its own password", async () => {
    host.passwordFile = "c0ffee";
    await putSetting(database, legacyVaultPasswordKey, { value: "old-scheme-password" });
    await expect(readVaultPassword(database)).resolves.toBe("c0ffee");
    expect(await getSetting(database, legacyVaultPasswordKey)).toBeUndefined();
  });

  it("fails, and so fails the opening, when the legacy row cannot be deleted", async () => {
    await putSetting(database, legacyVaultPasswordKey, { value: "old-scheme-password" });
    const faulty = faultyDatabase(database);
    faulty.failAt(2, "pass"); // the select passes, the delete fails
    await expect(openVault(faulty)).rejects.toBe(injectedFailureText);
    expect(host.count("vault:initialize")).toBe(0);
  });
});

const secrets = [
  { name: "GitHub token", record: "github-token", read: readGithubToken, write: writeGithubToken },
  { name: "OpenRouter key", record: "openrouter-api-key", read: readOpenRouterApiKey, write: writeOpenRouterApiKey },
] as const;

describe.each(secrets)("the $name", ({ record, read, write }) => {
  it("is read from the vault again only after a reload once written", async () => {
    await write(database, "secret-one");
    expect(host.savedRecord(record)).toBe("secret-one");
    await expect(read(database)).resolves.toBe("secret-one");
    expect(host.count("vault:get_record")).toBe(0);

    restartProgram();
    await expect(read(database)).resolves.toBe("secret-one");
    await expect(read(database)).resolves.toBe("secret-one");
    expect(host.count("vault:get_record")).toBe(1);
  });

  it("is looked up again while the vault has none, with concurrent reads sharing one lookup", async () => {
    const [a, b, c] = await Promise.all([read(database), read(database), read(database)]);
    expect([a, b, c]).toEqual([undefined, undefined, undefined]);
    expect(host.count("vault:get_record")).toBe(1);
    await expect(read(database)).resolves.toBeUndefined();
    expect(host.count("vault:get_record")).toBe(2);
  });

  it("travels as UTF-8 bytes", async () => {
    await write(database, "tök€n-😀");
    const bytes = host.disk.get(fakeSnapshotPath)?.clients.get("kestrova")?.get(record);
    expect(bytes).toEqual([...new TextEncoder().encode("tök€n-😀")]);
    restartProgram();
    await expect(read(database)).resolves.toBe("tök€n-😀");
  });

  it("keeps a newer write over a read that was still pending", async () => {
    await write(database, "older");
    restartProgram();
    const release = host.hold("vault:get_record");
    const pending = read(database);
    await new Promise((resolve) => setTimeout(resolve, 0));
    const writing = write(database, "newer");
    await new Promise((resolve) => setTimeout(resolve, 0));
    release();
    await pending;
    await writing;
    await expect(read(database)).resolves.toBe("newer");
    expect(host.savedRecord(record)).toBe("newer");
  });

  it("is not cached when saving it fails", async () => {
    await openVault(database);
    host.failNext("vault:save", "Could not save the vault snapshot: disk full");
    await expect(write(database, "unsaved")).rejects.toThrow("Could not save the vault snapshot: disk full");
    await read(database);
    expect(host.count("vault:get_record")).toBe(1);
  });
});

describe("clearGithubToken", () => {
  it("removes the record from the saved vault and the caches", async () => {
    await writeGithubToken(database, "ghp_token");
    await writeOpenRouterApiKey(database, "sk-or-key");
    await clearGithubToken(database);
    expect(host.savedRecord("github-token")).toBeUndefined();
    expect(host.savedRecord("openrouter-api-key")).toBe("sk-or-key");
    await expect(readGithubToken(database)).resolves.toBeUndefined();
    expect(host.count("vault:get_record")).toBe(1);
  });
});

describe("loadGithubCredentials", () => {
  async function saveSettings(db: Database, repositories: string[]) {
    await writeGithubSettings(db, {
      repositories,
      tokenConfigured: true,
      tokenStorage: "stronghold",
      viewerLogin: "me",
    });
  }

  it("yields nothing without a repository, whether or not a token is stored", async () => {
    await writeGithubToken(database, "ghp_token");
    await expect(loadGithubCredentials(database)).resolves.toBeUndefined();
    await saveSettings(database, []);
    await expect(loadGithubCredentials(database)).resolves.toBeUndefined();
  });

  it("fails with the missing-token sentence when repositories are saved but the vault has no token", async () => {
    await saveSettings(database, ["octo/widgets"]);
    await expect(loadGithubCredentials(database)).rejects.toThrow(missingGithubTokenMessage);
  });

  it("adds the token to the settings", async () => {
    await saveSettings(database, ["octo/widgets"]);
    await writeGithubToken(database, "ghp_token");
    await expect(loadGithubCredentials(database)).resolves.toEqual({
      repositories: ["octo/widgets"],
      viewerLogin: "me",
      tokenConfigured: true,
      tokenStorage: "stronghold",
      token: "ghp_token",
    });
  });
});
