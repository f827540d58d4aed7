// The background AI loop: after a sync it regenerates the dashboard when it is
// stale and then the stale briefs one by one in board order. One run at a
// time; a trigger during a run asks for one more pass, and a pass that fails
// ends the run until the next trigger. Nothing here knows React or the data
// layer: the hook hands in the calls.

import type { BackgroundAiProgress } from "../../client-state/use-background-ai-progress";

export type { BackgroundAiProgress };

export interface BackgroundAiTriggerOptions {
  readonly forceDashboard?: boolean;
  readonly includeBriefs?: boolean;
}

export interface BackgroundAiFreshness {
  readonly dashboardStale: boolean;
  readonly stalePrBriefIds: readonly string[];
}

export interface BackgroundAiLoopConfig {
  getFreshness(): Promise<BackgroundAiFreshness>;
  generateDashboard(options: { force: boolean }): Promise<unknown>;
  generateBrief(pullRequestId: string): Promise<unknown>;
  areBriefsEnabled?(): boolean;
  getOrderedBoardIds(): readonly string[];
  onProgress(progress: BackgroundAiProgress): void;
  isFatalError?(error: unknown): boolean;
}

export interface BackgroundAiLoop {
  trigger(options?: BackgroundAiTriggerOptions): Promise<void>;
  isRunning(): boolean;
}

const fatalAiErrorTexts = [
  "codex is not signed in",
  // The agent's own sign-in failures, should one reach the loop unmapped.
  "not logged in",
  "please log out and sign in again",
  "usage limit is reached",
  "codex cli is too old",
  "codex cannot reach its model service",
  "openrouter rejected the api key",
  "insufficient credits",
  "rate limit reached",
];

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** A provider condition that the next brief would hit again: stop rather than spend more calls. */
export function isFatalAiError(error: unknown): boolean {
  const text = messageOf(error).toLowerCase();
  return fatalAiErrorTexts.some((fatal) => text.includes(fatal));
}

function mergeOptions(
  pending: BackgroundAiTriggerOptions | undefined,
  next: BackgroundAiTriggerOptions,
): BackgroundAiTriggerOptions {
  const forceDashboard = pending?.forceDashboard === true || next.forceDashboard === true;
  const excludeBriefs = pending?.includeBriefs === false || next.includeBriefs === false;
  return {
    ...(forceDashboard ? { forceDashboard: true } : {}),
    ...(excludeBriefs ? { includeBriefs: false } : {}),
  };
}

const maxBriefFailuresInARow = 3;

class PassAborted extends Error {}

export function createBackgroundAiLoop(config: BackgroundAiLoopConfig): BackgroundAiLoop {
  let running: Promise<void> | undefined;
  let rerun = false;
  let pending: BackgroundAiTriggerOptions | undefined;

  const briefsEnabled = () => config.areBriefsEnabled?.() ?? true;

  const abort = (error: unknown): never => {
    config.onProgress({ kind: "error", message: messageOf(error) });
    throw new PassAborted();
  };

  async function pass(options: BackgroundAiTriggerOptions): Promise<void> {
    const force = options.forceDashboard === true;
    const briefs = options.includeBriefs !== false;

    let freshness: BackgroundAiFreshness;
    if (force && !briefs) freshness = { dashboardStale: true, stalePrBriefIds: [] };
    else freshness = await config.getFreshness().catch(abort);

    if (force || freshness.dashboardStale) {
      config.onProgress({ kind: "dashboard" });
      await config.generateDashboard({ force }).catch(abort);
    }
    if (!briefs || !briefsEnabled()) return;

    const stale = new Set(freshness.stalePrBriefIds);
    const ids = config.getOrderedBoardIds().filter((id) => stale.has(id));
    let failures = 0;
    for (const [position, id] of ids.entries()) {
      // A newer trigger or briefs switched off: the next pass starts over.
      if (rerun || !briefsEnabled()) return;
      const now = await config.getFreshness().catch(abort);
      if (!now.stalePrBriefIds.includes(id)) continue;
      config.onProgress({ kind: "brief", index: position + 1, total: ids.length });
      try {
        await config.generateBrief(id);
        failures = 0;
      } catch (error) {
        failures += 1;
        if (config.isFatalError?.(error) === true || failures >= maxBriefFailuresInARow) abort(error);
      }
    }
  }

  async function run(): Promise<void> {
    for (;;) {
      const options = pending ?? {};
      pending = undefined;
      rerun = false;
      try {
        await pass(options);
      } catch (error) {
        rerun = false;
        // A failure outside the steps still ends the run with its sentence.
        if (!(error instanceof PassAborted)) config.onProgress({ kind: "error", message: messageOf(error) });
        return;
      }
      if (!rerun) break;
    }
    config.onProgress({ kind: "idle" });
  }

  return {
    trigger(options = {}) {
      pending = mergeOptions(pending, options);
      if (running) {
        rerun = true;
        return running;
      }
      const current = run().finally(() => {
        if (running === current) running = undefined;
      });
      running = current;
      return current;
    },
    isRunning: () => running !== undefined,
  };
}
