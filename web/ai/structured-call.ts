// Every model call of the app: the provider the AI settings choose, then the
// structured call or the chat call on it. Callers take `runStructuredCall` and
// `runChatCall` (types StructuredCall and ChatCall) as injected functions, so
// their tests hand in their own. The page makes one instance
// (web/data-layer/model-calls.ts): its codex runs and git runs share one
// child-process environment.

import type { HostPort } from "../edge/shell";
import type { Database } from "../store/database";
import type { VaultClient } from "../store/vault";
import { codexChatCall, codexStructuredCall } from "./codex/calls";
import { createCodexRunner, hostCodexRunnerEnvironment, type CodexRunnerOperations } from "./codex/runner";
import { openRouterChatCall, openRouterStructuredCall, type Fetch } from "./openrouter/client";
import { readAiSettings } from "./settings-operations";
import type { AiProviderConfig, ChatCall, StructuredCall } from "./types";

export type * from "./types";

export const aiNotEnabledMessage = "AI mode is not enabled. Turn it on in Settings.";

type KeyReader = Pick<VaultClient, "readOpenRouterApiKey">;

/** The provider and model of the settings; the OpenRouter key read from the vault for each call. */
export async function resolveAiProviderConfig(database: Database, vault: KeyReader): Promise<AiProviderConfig> {
  const settings = await readAiSettings(database);
  if (!settings.enabled) throw new Error(aiNotEnabledMessage);
  if (settings.provider === "codex") return { provider: "codex", model: settings.model };
  const apiKey = settings.apiKeyConfigured ? ((await vault.readOpenRouterApiKey(database)) ?? "") : "";
  if (apiKey === "") throw new Error(aiNotEnabledMessage);
  return { provider: "openrouter", model: settings.model, apiKey };
}

export interface ModelCallEnvironment {
  readonly database: () => Promise<Database>;
  readonly vault: KeyReader;
  /** The transport of OpenRouter requests. */
  readonly fetch: Fetch;
  /** codex runs (and the child-process environment git runs share). */
  readonly codex: CodexRunnerOperations;
}

export interface ModelCalls extends CodexRunnerOperations {
  /** `resolveAiProviderConfig` on the environment's database and vault. */
  resolveAiProviderConfig(): Promise<AiProviderConfig>;
  readonly runStructuredCall: StructuredCall;
  readonly runChatCall: ChatCall;
}

export function createModelCalls(env: ModelCallEnvironment): ModelCalls {
  const { codex } = env;
  const options = { fetch: env.fetch };
  return {
    childProcessEnvironment: codex.childProcessEnvironment,
    checkCodexAgent: codex.checkCodexAgent,
    runCodexIn: codex.runCodexIn,
    runCodexInScratch: codex.runCodexInScratch,
    resolveAiProviderConfig: async () => resolveAiProviderConfig(await env.database(), env.vault),
    runStructuredCall: (config, request) =>
      config.provider === "codex"
        ? codexStructuredCall(config.model, request, codex.runCodexInScratch)
        : openRouterStructuredCall(config.apiKey ?? "", config.model, request, options),
    runChatCall: (config, request) =>
      config.provider === "codex"
        ? codexChatCall(config.model, request, codex.runCodexInScratch)
        : openRouterChatCall(config.apiKey ?? "", config.model, request.system, request.messages, options),
  };
}

/** The model-call environment of a data environment: codex through its host calls. */
export function modelCallEnvironmentOf(
  data: {
    readonly database: () => Promise<Database>;
    readonly vault: KeyReader;
    readonly fetch: Fetch;
    readonly host: HostPort;
  },
  codexTimeLimitMs?: () => number,
  codexNetworkWaitMs?: () => number,
): ModelCallEnvironment {
  return {
    database: data.database,
    vault: data.vault,
    fetch: data.fetch,
    codex: createCodexRunner(hostCodexRunnerEnvironment(data.host.call, codexTimeLimitMs, codexNetworkWaitMs)),
  };
}
