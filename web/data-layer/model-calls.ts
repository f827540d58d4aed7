// The page's one instance of the model calls, on the page's data environment:
// its codex runs and the git runs that take its child-process environment
// share one computation of it per page load. Bound by the data-layer module's
// AI and code-review operations; reached by the end-to-end tests' hooks.

import { codexNetworkWaitLimitMs, codexTimeLimitMs } from "../ai/codex/runner";
import { createModelCalls, modelCallEnvironmentOf } from "../ai/structured-call";
import { dataEnvironment } from "./environment";

/** The codex runs' time limit and network wait, read at every run; the automation hooks shorten them. */
export const codexRunLimit = { ms: codexTimeLimitMs, networkWaitMs: codexNetworkWaitLimitMs };

export const pageModelCalls = createModelCalls(
  modelCallEnvironmentOf(
    dataEnvironment,
    () => codexRunLimit.ms,
    () => codexRunLimit.networkWaitMs,
  ),
);
