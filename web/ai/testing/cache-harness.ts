// The AI cache operations over a real SQLite store, with a recording fake
// structured call and settings the test changes. The model's answers are
// built from the prompt it was sent, as a well-behaved model would.

import type { DiffFile } from "../../github/source";
import { createReadModelOperations } from "../../store/read-models/operations";
import { checkPullRequestInBoardScope } from "../../store/read-models/scope";
import { buildBoardItems } from "../../turn/board-item";
import { createAiCacheOperations } from "../cache/operations";
import { isAiActive } from "../settings";
import type { AiCacheEnvironment, AiProviderConfig, AiSettings, StructuredCallRequest } from "../cache/environment";
import { buildDashboardInput } from "../dashboard/input";
import type { DashboardInput } from "../dashboard/types";
import { createAiTestStore, nowMs } from "./store";

export type Answer = (request: StructuredCallRequest) => unknown | Promise<unknown>;

const aiNotEnabled = "AI mode is not enabled. Turn it on in Settings.";

/** The ids of the items the dashboard prompt asks cards for (those before the context-only section). */
export function fullIdsOf(user: string): string[] {
  const fresh = user.split("\nOther open pull requests (context only")[0]!;
  return [...fresh.matchAll(/^<untrusted_pull_request id="([^"]+)">$/gm)].map((match) => match[1]!);
}

export function turnIdsOf(user: string): string[] {
  return [...user.matchAll(/^Pull request (\S+): /gm)].map((match) => match[1]!);
}

export const answers: Record<string, Answer> = {
  ai_dashboard: (request) => ({
    startHere: { headline: "Start with the retries.", entries: [] },
    whatMoved: { entries: [] },
    cards: fullIdsOf(request.user).map((id) => ({
      pullRequestId: id,
      summary: `Summary of ${id}`,
      sinceYouLooked: "Nothing new.",
      nextAction: "Review it.",
      machineSummary: `Machine record of ${id}`,
    })),
  }),
  turn_inference: (request) => ({
    turns: turnIdsOf(request.user).map((id) => ({
      pullRequestId: id,
      owner: "author",
      rationale: "Waiting on a fix.",
      evidence: [id],
      confidence: "high",
    })),
  }),
  pr_brief: () => ({
    yourMove: "Look at the retry loop first.",
    whatThisDoes: { overview: "Retries failed uploads." },
    conversation: { overview: "", threads: [] },
    sinceYouLooked: [],
  }),
};

export async function createCacheHarness(overrides: Partial<AiCacheEnvironment> = {}) {
  const store = await createAiTestStore();
  let clock = nowMs;
  const settings: { -readonly [K in keyof AiSettings]: AiSettings[K] } = {
    enabled: true,
    provider: "codex",
    model: "gpt-5.5",
    apiKeyConfigured: false,
  };
  const calls: StructuredCallRequest[] = [];
  const handlers: Record<string, Answer> = { ...answers };
  const files: DiffFile[] = [
    { path: "src/retry.ts", status: "modified", additions: 3, deletions: 1, patch: "@@ -1 +1 @@\n-a\n+b" },
  ];
  const env: AiCacheEnvironment = {
    database: async () => store.database,
    readAiSettings: async () => ({ ...settings }),
    isAiActive,
    async resolveAiProviderConfig(): Promise<AiProviderConfig> {
      if (!isAiActive(settings)) throw new Error(aiNotEnabled);
      return settings.provider === "codex"
        ? { provider: "codex", model: settings.model }
        : { provider: "openrouter", model: settings.model, apiKey: "k" };
    },
    async runStructuredCall(_config, request) {
      calls.push(request);
      return handlers[request.schemaName]!(request);
    },
    readGithubSettings: store.readGithubSettings,
    async loadGithubCredentials(database) {
      const github = await store.readGithubSettings(database);
      return github.repositories.length === 0 ? undefined : { ...github, token: "ghp_test" };
    },
    assertPullRequestInBoardScope: (database, id, filter) =>
      checkPullRequestInBoardScope(database, id, filter, store.readGithubSettings),
    listGithubChangedFiles: async () => files,
    now: () => clock,
    ...overrides,
  };
  const readModels = createReadModelOperations({
    database: env.database,
    readGithubSettings: store.readGithubSettings,
    now: () => clock,
  });
  return {
    ...store,
    settings,
    calls,
    handlers,
    files,
    operations: createAiCacheOperations(env),
    setClock(ms: number) {
      clock = ms;
    },
    callsOf: (schemaName: string) => calls.filter((call) => call.schemaName === schemaName),
    /** The dashboard input the board builds: the board's items from the real inbox, no verdicts. */
    async boardInput(): Promise<DashboardInput> {
      const inbox = await readModels.getDesktopReviewerInbox();
      const onBoard = (await readModels.getDesktopBoardState()).localQueueState;
      const built = buildBoardItems(inbox, undefined, undefined, clock);
      const items = [...built.items, ...built.inactiveItems].filter((item) => Object.hasOwn(onBoard, item.id));
      return buildDashboardInput(items);
    },
  };
}
