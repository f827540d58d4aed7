// What end-to-end tests reach of the page in automation mode: the data-layer
// module, the page's environment and the modules they call, through
// window.__KESTROVA_TEST__. Each module loads only when a test asks for it; a
// normal launch installs nothing.

import { isAutomation, watchPageHostCalls } from "../edge/shell";

const pageEnvironment = async () => (await import("../data-layer/environment")).dataEnvironment;

export interface HostCallTally {
  calls: number;
  /** The calls' summed time from sending to the answer, in milliseconds. */
  totalMs: number;
}

// Counted only once the hooks are installed: a normal launch counts nothing.
const tallies = new Map<string, HostCallTally>();

function countHostCall(name: string, ms: number): void {
  const tally = tallies.get(name) ?? { calls: 0, totalMs: 0 };
  tally.calls += 1;
  tally.totalMs += ms;
  tallies.set(name, tally);
}

const testHooks = {
  /** The page's one database handle and the open sequence its start runs. */
  database: async () => ({
    openDatabase: (await pageEnvironment()).database,
    runOpenSequence: (await import("../store/open")).runOpenSequence,
  }),
  dataLayer: () => import("../data-layer/module"),
  environment: pageEnvironment,
  /** The page's vault client, the one its operations use. */
  vault: async () => (await pageEnvironment()).vault,
  settings: () => import("../store/settings"),
  readModels: () => import("../store/read-models"),
  shell: () => import("../edge/shell"),
  /** The page's host calls so far, by name, for measurements; `reset` starts the count again. */
  hostCallTallies: (reset = false): Record<string, HostCallTally> => {
    const taken = Object.fromEntries([...tallies].map(([name, tally]) => [name, { ...tally }]));
    if (reset) tallies.clear();
    return taken;
  },
  github: () => import("../github"),
  turn: () => import("../turn"),
  /** The page's model calls, and the Codex time limit shortened (undefined: the usual one again). */
  ai: async () => {
    const [{ pageModelCalls, codexRunLimit }, { codexTimeLimitMs, codexNetworkWaitLimitMs }] = await Promise.all([
      import("../data-layer/model-calls"),
      import("../ai/codex/runner"),
    ]);
    return {
      pageModelCalls,
      setCodexTimeLimitForTesting: (ms: number | undefined) => {
        codexRunLimit.ms = ms ?? codexTimeLimitMs;
      },
      /** How long a run may only wait for the network (undefined: the usual two minutes). */
      setCodexNetworkWaitForTesting: (ms: number | undefined) => {
        codexRunLimit.networkWaitMs = ms ?? codexNetworkWaitLimitMs;
      },
    };
  },
  markdown: () => import("../views/markdown/automation-mount"),
  ingest: () => import("../store/ingest"),
  review: () => import("../review"),
  /** The dashboard input and the other pure AI helpers the views use. */
  aiDashboard: () => import("../ai/dashboard"),
  codeReview: () => import("../views/pull-request/code-review/automation-mount"),
  /** The background AI loop's progress store. */
  backgroundAi: () => import("../ai/background"),
  /** The page's query cache, for counts of what it holds. */
  queryClient: () => import("../hooks/query-client"),
  /** The board filter store, as the filter form sets it. */
  boardFilter: () => import("../client-state/board-filter"),
};

export type TestHooks = typeof testHooks;

declare global {
  interface Window {
    __KESTROVA_TEST__?: TestHooks;
  }
}

/** Installs the hooks when the host says it runs in automation mode; answers whether it did. */
export function installTestHooks(target: Window = window): boolean {
  if (!isAutomation()) return false;
  watchPageHostCalls(countHostCall);
  Object.defineProperty(target, "__KESTROVA_TEST__", { value: Object.freeze({ ...testHooks }), configurable: false });
  return true;
}
