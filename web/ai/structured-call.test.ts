import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { hostPortOver } from "../edge/testing/host-port";
import { FakeVaultHost } from "../store/testing/fake-vault-host";
import { createVaultClient, hostVault, type VaultClient } from "../store/vault";
import { putSetting } from "../store/settings/store";
import { openTestDatabase, type NodeDatabase } from "../store/testing/node-database";
import { FakeOpenRouter } from "./openrouter/testing/fake-openrouter";
import { aiNotEnabledMessage, createModelCalls, resolveAiProviderConfig } from "./structured-call";
import type { CodexRunner, CodexRunnerOperations } from "./codex/runner";
import type { StructuredCallRequest } from "./types";

describe("resolveAiProviderConfig", () => {
  let database: NodeDatabase;
  let vault: VaultClient;
  beforeEach(async () => {
    database = await openTestDatabase();
    vault = createVaultClient(hostVault(hostPortOver(new FakeVaultHost().invoke).call));
  });
  afterEach(() => {
    database.close();
  });

  it.each([
    ["nothing stored", undefined, undefined],
    ["AI off", { enabled: false, provider: "codex" }, undefined],
    ["OpenRouter without the flag", { enabled: true, provider: "openrouter", apiKeyConfigured: false }, "sk-or-v1-x"],
    [
      "the flag without a key in the vault",
      { enabled: true, provider: "openrouter", apiKeyConfigured: true },
      undefined,
    ],
  ])("fails when %s", async (_name, settings, key) => {
    if (settings) await putSetting(database, "ai-settings", settings);
    if (key) await vault.writeOpenRouterApiKey(database, key);
    await expect(resolveAiProviderConfig(database, vault)).rejects.toThrow(aiNotEnabledMessage);
  });

  it("answers Codex without a key and OpenRouter with the vault's key", async () => {
    await putSetting(database, "ai-settings", { enabled: true, provider: "codex", model: " o3 " });
    expect(await resolveAiProviderConfig(database, vault)).toEqual({ provider: "codex", model: "o3" });
    await vault.writeOpenRouterApiKey(database, "sk-or-v1-x");
    await putSetting(database, "ai-settings", { enabled: true, provider: "openrouter", apiKeyConfigured: true });
    expect(await resolveAiProviderConfig(database, vault)).toEqual({
      provider: "openrouter",
      model: "anthropic/claude-sonnet-4.6",
      apiKey: "sk-or-v1-x",
    });
  });
});

function modelCalls(runCodexInScratch: CodexRunner, fetch: FakeOpenRouter["fetch"]) {
  const unused = () => Promise.reject(new Error("unused"));
  const codex: CodexRunnerOperations = {
    runCodexInScratch,
    runCodexIn: unused,
    childProcessEnvironment: unused,
    checkCodexAgent: unused,
  };
  return createModelCalls({ database: unused, vault: { readOpenRouterApiKey: unused }, fetch, codex });
}

describe("createModelCalls", () => {
  const request: StructuredCallRequest = { system: "s", user: "u", schemaName: "pr_brief", schema: { type: "object" } };
  const answer = '{"pr_brief":{"headline":"h"}}';

  it("unwraps an answer named after the schema on Codex only", async () => {
    const prompts: string[] = [];
    const codex: CodexRunner = async (args, stdin) => {
      prompts.push(`${args.join(" ")}\n${stdin}`);
      return {
        code: 0,
        signal: null,
        stderr: "",
        stdout: JSON.stringify({ type: "item.completed", item: { type: "agent_message", text: answer } }),
      };
    };
    const openRouter = new FakeOpenRouter("k");
    openRouter.script({ content: answer }, { content: " Hi there " });
    const calls = modelCalls(codex, openRouter.fetch);

    expect(await calls.runStructuredCall({ provider: "codex", model: "o3" }, request)).toEqual({ headline: "h" });
    expect(prompts[0]).toMatch(/^exec .* -m o3 -\ns\n/);
    expect(await calls.runStructuredCall({ provider: "openrouter", model: "m", apiKey: "k" }, request)).toEqual({
      pr_brief: { headline: "h" },
    });
    const chat = { system: "s", messages: [{ role: "user" as const, content: "hello" }] };
    expect(await calls.runChatCall({ provider: "openrouter", model: "m", apiKey: "k" }, chat)).toBe("Hi there");
    expect(openRouter.requests).toHaveLength(2);
    expect(prompts).toHaveLength(1);
  });

  it("sends an empty key when the config has none", async () => {
    const openRouter = new FakeOpenRouter("k");
    const calls = modelCalls(() => Promise.reject(new Error("unused")), openRouter.fetch);
    await expect(calls.runStructuredCall({ provider: "openrouter", model: "m" }, request)).rejects.toThrow(
      "OpenRouter rejected the API key. Check the key in Settings.",
    );
    expect(openRouter.requests[0]!.headers.authorization).toMatch(/^Bearer\s*$/);
  });
});
