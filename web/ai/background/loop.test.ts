import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { backgroundProgressLabel } from "../../client-state/use-background-ai-progress";
import { createBackgroundAiLoop, isFatalAiError, type BackgroundAiLoopConfig, type BackgroundAiProgress } from "./loop";

// A board whose model calls each take 1 s of fake time; briefs fail as scripted.
function fakeBoard(options: { ids?: string[]; stale?: string[]; dashboardStale?: boolean } = {}) {
  const ids = options.ids ?? ["a", "b", "c"];
  const state = {
    dashboardStale: options.dashboardStale ?? true,
    stale: new Set(options.stale ?? ids),
    briefsEnabled: true,
    failBriefs: new Map<string, string>(),
    failDashboard: undefined as string | undefined,
    failFreshness: undefined as string | undefined,
  };
  const calls: string[] = [];
  const progress: BackgroundAiProgress[] = [];
  const later = () => new Promise((resolve) => setTimeout(resolve, 1000));
  const config: BackgroundAiLoopConfig = {
    async getFreshness() {
      if (state.failFreshness) throw new Error(state.failFreshness);
      return { dashboardStale: state.dashboardStale, stalePrBriefIds: ids.filter((id) => state.stale.has(id)) };
    },
    async generateDashboard({ force }) {
      calls.push(force ? "dashboard!" : "dashboard");
      await later();
      if (state.failDashboard) throw new Error(state.failDashboard);
      state.dashboardStale = false;
    },
    async generateBrief(id) {
      calls.push(id);
      await later();
      const failure = state.failBriefs.get(id);
      if (failure) throw new Error(failure);
      state.stale.delete(id);
    },
    areBriefsEnabled: () => state.briefsEnabled,
    getOrderedBoardIds: () => ids,
    onProgress: (next) => progress.push(next),
    isFatalError: isFatalAiError,
  };
  return { state, calls, progress, loop: createBackgroundAiLoop(config) };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("the background AI loop", () => {
  it("regenerates the dashboard, then the stale briefs in board order, publishing its progress", async () => {
    const board = fakeBoard({ ids: ["a", "b", "c"], stale: ["c", "a"] });
    const run = board.loop.trigger();
    expect(board.loop.isRunning()).toBe(true);
    await vi.runAllTimersAsync();
    await run;
    expect(board.calls).toEqual(["dashboard", "a", "c"]);
    expect(board.progress).toEqual([
      { kind: "dashboard" },
      { kind: "brief", index: 1, total: 2 },
      { kind: "brief", index: 2, total: 2 },
      { kind: "idle" },
    ]);
    expect(board.loop.isRunning()).toBe(false);
  });

  it("runs once at a time: triggers during a run share its promise and ask for exactly one more pass", async () => {
    const board = fakeBoard({ ids: ["a"], stale: ["a"] });
    const first = board.loop.trigger();
    await vi.advanceTimersByTimeAsync(1500); // during the brief
    board.state.dashboardStale = true;
    const second = board.loop.trigger();
    const third = board.loop.trigger();
    expect(second).toBe(first);
    expect(third).toBe(first);
    await vi.runAllTimersAsync();
    await first;
    expect(board.calls).toEqual(["dashboard", "a", "dashboard"]);
    expect(board.progress.at(-1)).toEqual({ kind: "idle" });
    expect(board.progress.filter((p) => p.kind === "idle")).toHaveLength(1);
  });

  it("ends a pass between two briefs when a trigger arrives, and starts over from the freshness", async () => {
    const board = fakeBoard({ ids: ["a", "b"], dashboardStale: false });
    const run = board.loop.trigger();
    await vi.advanceTimersByTimeAsync(500);
    board.state.dashboardStale = true;
    board.loop.trigger();
    await vi.runAllTimersAsync();
    await run;
    expect(board.calls).toEqual(["a", "dashboard", "b"]);
  });

  it("skips a brief that became fresh meanwhile, without progress for it", async () => {
    const board = fakeBoard({ ids: ["a", "b"], dashboardStale: false });
    const run = board.loop.trigger();
    await vi.advanceTimersByTimeAsync(500);
    board.state.stale.delete("b"); // the user generated it from the view
    await vi.runAllTimersAsync();
    await run;
    expect(board.calls).toEqual(["a"]);
    expect(board.progress).toEqual([{ kind: "brief", index: 1, total: 2 }, { kind: "idle" }]);
  });

  it("stops at the first dashboard failure, fatal or not, keeps the error, and the next trigger starts again", async () => {
    const board = fakeBoard({ ids: ["a"] });
    board.state.failDashboard = "The model response was missing the Start here headline.";
    const run = board.loop.trigger();
    await vi.runAllTimersAsync();
    await run;
    expect(board.calls).toEqual(["dashboard"]);
    expect(board.progress.at(-1)).toEqual({
      kind: "error",
      message: "The model response was missing the Start here headline.",
    });
    expect(board.loop.isRunning()).toBe(false);

    board.state.failDashboard = undefined;
    await Promise.all([board.loop.trigger(), vi.runAllTimersAsync()]);
    expect(board.calls).toEqual(["dashboard", "dashboard", "a"]);
    expect(board.progress.at(-1)).toEqual({ kind: "idle" });
  });

  it("stops when the freshness cannot be read", async () => {
    const board = fakeBoard();
    board.state.failFreshness = "database is locked";
    await Promise.all([board.loop.trigger(), vi.runAllTimersAsync()]);
    expect(board.calls).toEqual([]);
    expect(board.progress).toEqual([{ kind: "error", message: "database is locked" }]);
  });

  it.each([
    {
      name: "three failures in a row stop the run; a success in between resets the count",
      failures: { a: "boom a", c: "boom c", d: "boom d", e: "boom e" },
      calls: ["a", "b", "c", "d", "e"],
      error: "boom e",
    },
    {
      name: "two failures are skipped and stay stale",
      failures: { a: "boom a", b: "boom b" },
      calls: ["a", "b", "c", "d", "e", "f"],
      error: undefined,
    },
    {
      name: "one fatal provider failure stops at once",
      failures: { a: "OpenRouter error: rate limit reached. Wait a moment and try again." },
      calls: ["a"],
      error: "OpenRouter error: rate limit reached. Wait a moment and try again.",
    },
  ])("briefs: $name", async ({ failures, calls, error }) => {
    const board = fakeBoard({ ids: ["a", "b", "c", "d", "e", "f"], dashboardStale: false });
    for (const [id, message] of Object.entries(failures)) board.state.failBriefs.set(id, message);
    await Promise.all([board.loop.trigger(), vi.runAllTimersAsync()]);
    expect(board.calls).toEqual(calls);
    expect(board.progress.at(-1)).toEqual(error ? { kind: "error", message: error } : { kind: "idle" });
  });

  it("keeps options merged during an aborted pass for the next trigger", async () => {
    const board = fakeBoard({ ids: ["a"] });
    board.state.failDashboard = "down";
    const run = board.loop.trigger();
    await vi.advanceTimersByTimeAsync(500);
    board.loop.trigger({ forceDashboard: true, includeBriefs: false });
    await vi.runAllTimersAsync();
    await run;
    expect(board.calls).toEqual(["dashboard"]);

    board.state.failDashboard = undefined;
    await Promise.all([board.loop.trigger(), vi.runAllTimersAsync()]);
    expect(board.calls).toEqual(["dashboard", "dashboard!"]);
  });

  it("a forced dashboard asked during a normal run makes the next pass force it and brief nothing", async () => {
    const board = fakeBoard({ ids: ["a", "b"] });
    const run = board.loop.trigger();
    await vi.advanceTimersByTimeAsync(500);
    board.loop.trigger({ forceDashboard: true, includeBriefs: false });
    await vi.runAllTimersAsync();
    await run;
    // The first pass ends before its first brief; the forced pass briefs nothing.
    expect(board.calls).toEqual(["dashboard", "dashboard!"]);
  });

  it("with briefs switched off regenerates only the dashboard", async () => {
    const board = fakeBoard({ ids: ["a"] });
    board.state.briefsEnabled = false;
    await Promise.all([board.loop.trigger(), vi.runAllTimersAsync()]);
    expect(board.calls).toEqual(["dashboard"]);
    board.state.briefsEnabled = true;
    await Promise.all([board.loop.trigger(), vi.runAllTimersAsync()]);
    expect(board.calls).toEqual(["dashboard", "a"]);
  });
});

describe("fatal provider errors", () => {
  it.each([
    ["Codex error: Codex is not signed in. Run codex login.", true],
    ["Codex error: your usage limit is reached", true],
    ["Codex CLI is too old for this model", true],
    ["OpenRouter error: OpenRouter rejected the API key.", true],
    ["OpenRouter error: insufficient credits", true],
    ["Rate limit reached", true],
    ["Codex error: Error: Not logged in. Run `codex login` or set CODEX_API_KEY.", true],
    [
      "Codex error: Your access token could not be refreshed because your refresh token has expired. Please log out and sign in again.",
      true,
    ],
    ["The model response was missing the Start here headline.", false],
  ])("%s → %s", (message, fatal) => {
    expect(isFatalAiError(new Error(message))).toBe(fatal);
  });

  it("reads a thrown text as its message", () => {
    expect(isFatalAiError("insufficient credits")).toBe(true);
  });
});

describe("backgroundProgressLabel", () => {
  it.each<[BackgroundAiProgress, string]>([
    [{ kind: "idle" }, ""],
    [{ kind: "dashboard" }, "Updating the dashboard in the background..."],
    [{ kind: "brief", index: 2, total: 5 }, "Updating briefs 2 of 5 in the background..."],
    [{ kind: "error", message: "x" }, "Background updates paused after an error; the next sync retries."],
  ])("%j", (progress, label) => {
    expect(backgroundProgressLabel(progress)).toBe(label);
  });
});
