import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { hostPortOver } from "../host/testing/host-port";
import { FakeVaultHost } from "../store/testing/fake-vault-host";
import { createVaultClient, hostVault, type VaultClient } from "../store/vault";
import { getSetting, putSetting } from "../store/settings/store";
import { openTestDatabase, type NodeDatabase } from "../store/testing/node-database";
import {
  createAiSettingsOperations,
  openRouterKeyRequiredMessage,
  readAiSettings,
  readReviewSettings,
  type AiSettingsOperations,
} from "./settings-operations";

const now = new Date("2026-03-04T05:06:07.000Z");
let database: NodeDatabase;
let vault: FakeVaultHost;
let client: VaultClient;
let ops: AiSettingsOperations;

/** A page (re)load: a new vault client and new operations over the same host. */
function loadPage(): void {
  client = createVaultClient(hostVault(hostPortOver(vault.invoke).call));
  ops = createAiSettingsOperations({ database: async () => database, now: () => now.getTime(), vault: client });
}

beforeEach(async () => {
  database = await openTestDatabase();
  vault = new FakeVaultHost();
  loadPage();
});

afterEach(() => {
  database.close();
});

const stored = async (key: string) => {
  const text = await getSetting(database, key);
  return text === undefined ? undefined : (JSON.parse(text) as unknown);
};

describe("the readers", () => {
  it.each([
    ["invalid JSON", "{enabled: true"],
    ["a JSON array", '[{"enabled":true}]'],
    ["a number", "7"],
  ])("fall back on the defaults for %s and leave it stored", async (_name, text) => {
    await database.execute("insert into app_settings (key, value_json, updated_at) values ('ai-settings', $1, 'x')", [
      text,
    ]);
    await database.execute("insert into app_settings (key, value_json, updated_at) values ('ai-review', $1, 'x')", [
      text,
    ]);
    expect(await readAiSettings(database)).toEqual({
      enabled: false,
      provider: "openrouter",
      model: "anthropic/claude-sonnet-4.6",
      apiKeyConfigured: false,
    });
    expect(await readReviewSettings(database)).toEqual({ model: "gpt-5.5", effort: "high" });
    expect(await getSetting(database, "ai-settings")).toBe(text);
  });
});

describe("getDesktopAiSettings", () => {
  it("confirms the key flag against the vault and writes nothing back", async () => {
    await putSetting(database, "ai-settings", {
      enabled: true,
      provider: "openrouter",
      model: "x/y",
      apiKeyConfigured: true,
    });
    const before = await database.select("select * from app_settings where key = 'ai-settings'");
    expect(await ops.getDesktopAiSettings()).toEqual({
      enabled: true,
      provider: "openrouter",
      model: "x/y",
      apiKeyConfigured: false,
    });
    expect(await database.select("select * from app_settings where key = 'ai-settings'")).toEqual(before);

    await putSetting(database, "ai-settings", { enabled: false, provider: "codex", apiKeyConfigured: false });
    loadPage();
    const calls = vault.calls.length;
    expect(await ops.getDesktopAiSettings()).toEqual({
      enabled: false,
      provider: "codex",
      model: "gpt-5.5",
      apiKeyConfigured: false,
    });
    expect(vault.calls.length).toBe(calls);
  });
});

describe("saveDesktopAiSettings", () => {
  it("stores a trimmed key in the vault only, and keeps it through a blank key and a switch to Codex", async () => {
    const saved = await ops.saveDesktopAiSettings({
      apiKey: "  sk-or-v1-secret  ",
      provider: "openrouter",
      enabled: true,
    });
    expect(saved).toEqual({
      enabled: true,
      provider: "openrouter",
      model: "anthropic/claude-sonnet-4.6",
      apiKeyConfigured: true,
    });
    expect(vault.savedRecord("openrouter-api-key")).toBe("sk-or-v1-secret");
    const rows = await database.select<{ value_json: string; updated_at: string }>(
      "select value_json, updated_at from app_settings where key = 'ai-settings'",
    );
    expect(rows).toEqual([
      {
        value_json:
          '{"enabled":true,"provider":"openrouter","model":"anthropic/claude-sonnet-4.6","apiKeyConfigured":true}',
        updated_at: now.toISOString(),
      },
    ]);
    expect(JSON.stringify(await database.select("select * from app_settings"))).not.toContain("secret");

    // A page reload: the flag is confirmed from the vault snapshot on disk.
    vault.restart();
    loadPage();
    expect(
      await ops.saveDesktopAiSettings({
        apiKey: "   ",
        provider: "openrouter",
        model: " openai/gpt-5 ",
        enabled: true,
      }),
    ).toEqual({
      enabled: true,
      provider: "openrouter",
      model: "openai/gpt-5",
      apiKeyConfigured: true,
    });
    expect(await ops.saveDesktopAiSettings({ provider: "codex", enabled: false })).toMatchObject({
      provider: "codex",
      model: "gpt-5.5",
    });
    expect(await client.readOpenRouterApiKey(database)).toBe("sk-or-v1-secret");
  });

  it.each([
    ["no key anywhere", { provider: "openrouter", enabled: true }],
    ["a capital-C Codex means OpenRouter", { provider: "Codex", enabled: true }],
    ["a blank key", { apiKey: "  ", provider: "openrouter", enabled: true }],
  ])("refuses to enable OpenRouter without a key (%s) and writes nothing", async (_name, input) => {
    await putSetting(database, "ai-settings", {
      enabled: false,
      provider: "codex",
      model: "o3",
      apiKeyConfigured: false,
    });
    await expect(ops.saveDesktopAiSettings(input)).rejects.toThrow(openRouterKeyRequiredMessage);
    expect(await stored("ai-settings")).toEqual({
      enabled: false,
      provider: "codex",
      model: "o3",
      apiKeyConfigured: false,
    });
  });

  it("counts a stored flag whose vault record is gone as no key", async () => {
    await putSetting(database, "ai-settings", {
      enabled: true,
      provider: "openrouter",
      model: "m",
      apiKeyConfigured: true,
    });
    await expect(ops.saveDesktopAiSettings({ provider: "openrouter", enabled: true })).rejects.toThrow(
      openRouterKeyRequiredMessage,
    );
    expect(await ops.saveDesktopAiSettings({ provider: "Codex", enabled: false })).toEqual({
      enabled: false,
      provider: "openrouter",
      model: "anthropic/claude-sonnet-4.6",
      apiKeyConfigured: false,
    });
  });

  it("enables Codex without any key", async () => {
    expect(await ops.saveDesktopAiSettings({ provider: "codex", model: "", enabled: true })).toEqual({
      enabled: true,
      provider: "codex",
      model: "gpt-5.5",
      apiKeyConfigured: false,
    });
  });

  it("passes a vault failure through and leaves the stored flag as it was", async () => {
    await putSetting(database, "ai-settings", {
      enabled: false,
      provider: "codex",
      model: "o3",
      apiKeyConfigured: false,
    });
    vault.failNext("vault:save_record", "The vault is locked.");
    await expect(
      ops.saveDesktopAiSettings({ apiKey: "sk-new", provider: "openrouter", enabled: true }),
    ).rejects.toThrow("The vault is locked.");
    expect(await stored("ai-settings")).toMatchObject({ apiKeyConfigured: false });
  });
});

describe("review settings", () => {
  it("store the parsed record and read it back", async () => {
    expect(await ops.getDesktopReviewSettings()).toEqual({ model: "gpt-5.5", effort: "high" });
    expect(await ops.saveDesktopReviewSettings({ model: "  gpt-5.1-codex ", effort: "max", extra: 1 })).toEqual({
      model: "gpt-5.1-codex",
      effort: "high",
    });
    expect(await getSetting(database, "ai-review")).toBe('{"model":"gpt-5.1-codex","effort":"high"}');
    expect(await ops.getDesktopReviewSettings()).toEqual({ model: "gpt-5.1-codex", effort: "high" });
  });

  it("refuse a value that is not an object and write nothing", async () => {
    await expect(ops.saveDesktopReviewSettings("gpt-5.5")).rejects.toThrow();
    expect(await getSetting(database, "ai-review")).toBeUndefined();
  });
});
