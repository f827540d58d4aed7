// What end-to-end tests reach of the page in automation mode: the data-layer
// module, the page's environment and the modules they call, through
// window.__KESTROVA_TEST__. Each module loads only when a test asks for it; a
// normal launch installs nothing.

import { isAutomation } from "../host/shell";

const pageEnvironment = async () => (await import("../data-layer/environment")).dataEnvironment;

const testHooks = {
  database: () => import("../store/open"),
  dataLayer: () => import("../data-layer/module"),
  environment: pageEnvironment,
  /** The page's vault client, the one its operations use. */
  vault: async () => (await pageEnvironment()).vault,
  settings: () => import("../store/settings"),
  readModels: () => import("../store/read-models"),
  shell: () => import("../host/shell"),
  github: () => import("../github"),
  turn: () => import("../turn"),
  /** The page's model calls and the shortened Codex time limit. */
  ai: () => import("../data-layer/model-calls"),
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
  boardFilter: () => import("../turn/board-filter"),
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
  Object.defineProperty(target, "__KESTROVA_TEST__", { value: Object.freeze({ ...testHooks }), configurable: false });
  return true;
}
