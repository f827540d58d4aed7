// @vitest-environment jsdom
import { act, render, renderHook, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import {
  createAutomaticReviewLoop,
  useAutomaticCodeReview,
  type AutomaticReviewProgress,
  type AutomaticReviewSources,
} from "./use-automatic-code-review";
import {
  CodeReviewRunnerProvider,
  createCodeReviewRunner,
  getCodeReviewRunner,
  useCodeReviewRunner,
  useCodeReviewRunState,
} from "./use-code-review-runner";
import type { ReviewRun } from "../review/runs";

const run = (isStale: boolean) => ({ isStale }) as ReviewRun;

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe("the code-review runner", () => {
  it("joins a second start of one pull request and reports running, then idle once", async () => {
    const pending = deferred<ReviewRun>();
    const review = vi.fn(() => pending.promise);
    const runner = createCodeReviewRunner(review, () => 0);
    const seen: string[] = [];
    runner.subscribe(() => seen.push(runner.getRunState("a").kind));
    const first = runner.start("a", {});
    const second = runner.start("a", { githubSearchQuery: "ignored" });
    expect(second).toBe(first);
    expect(runner.getRunState("a")).toEqual({ kind: "running", startedAt: "1970-01-01T00:00:00.000Z" });
    expect(runner.getRunState("b")).toEqual({ kind: "idle" });
    pending.resolve(run(false));
    await expect(first).resolves.toEqual(run(false));
    expect(review).toHaveBeenCalledTimes(1);
    expect(seen).toEqual(["running", "idle"]);
    expect(runner.getRunState("a")).toEqual({ kind: "idle", completedAt: "1970-01-01T00:00:00.000Z" });
  });

  it("tells what the agent says while its run is in flight, and nothing after it", async () => {
    const pending = deferred<ReviewRun>();
    let tell: ((sentence: string) => void) | undefined;
    const runner = createCodeReviewRunner(
      (_id, _scope, onActivity) => {
        tell = onActivity;
        return pending.promise;
      },
      () => 0,
    );
    const started = runner.start("a", {});
    await vi.waitFor(() => expect(tell).toBeDefined());
    tell!("Codex is waiting for the network to reach its model service.");
    expect(runner.getRunState("a")).toEqual({
      kind: "running",
      startedAt: "1970-01-01T00:00:00.000Z",
      activity: "Codex is waiting for the network to reach its model service.",
    });
    pending.resolve(run(false));
    await started;
    tell!("late");
    expect(runner.getRunState("a").kind).toBe("idle");
  });

  it("keeps a failure's message until the next start", async () => {
    const runner = createCodeReviewRunner(async () => {
      throw new Error("Codex error: boom");
    });
    await expect(runner.start("a", {})).rejects.toThrow("Codex error: boom");
    expect(runner.getRunState("a")).toMatchObject({ kind: "error", message: "Codex error: boom" });
    expect(runner.getRunState("a")).toMatchObject({ kind: "error" });
    void runner.start("a", {}).catch(() => undefined);
    expect(runner.getRunState("a").kind).toBe("running");
  });

  it("is one per page, and the views need its provider", () => {
    expect(getCodeReviewRunner()).toBe(getCodeReviewRunner());
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    expect(() => renderHook(() => useCodeReviewRunner())).toThrow("Code review runner is not available.");
    const runner = createCodeReviewRunner(() => new Promise(() => undefined));
    function State() {
      return <p>{useCodeReviewRunState("a").kind}</p>;
    }
    render(
      <CodeReviewRunnerProvider runner={runner}>
        <State />
      </CodeReviewRunnerProvider>,
    );
    expect(screen.getByText("idle")).toBeTruthy();
    act(() => void runner.start("a", {}));
    expect(screen.getByText("running")).toBeTruthy();
  });
});

describe("the automatic review loop", () => {
  it("reviews the pull requests without a current review, with their places among all", async () => {
    const progress: AutomaticReviewProgress[] = [];
    const started: string[] = [];
    const loop = createAutomaticReviewLoop({
      getOrderedBoardIds: () => ["1", "2", "3", "4", "5"],
      isEnabled: () => true,
      listReviews: async (id) => (id === "2" ? [run(false)] : id === "3" ? [run(true)] : []),
      startReview: async (id) => void started.push(id),
      onProgress: (p) => progress.push(p),
    });
    await loop.trigger();
    expect(started).toEqual(["1", "3", "4", "5"]);
    expect(progress.map((p) => (p.kind === "review" ? `${p.index}/${p.total}` : p.kind))).toEqual([
      "1/5",
      "3/5",
      "4/5",
      "5/5",
      "idle",
    ]);
  });

  it.each([
    ["three failures in a row stop it", ["x", "x", "x", "ok", "ok"], ["1", "2", "3"], "error"],
    ["a success between failures resets the count", ["x", "x", "ok", "x", "x"], ["1", "2", "3", "4", "5"], "idle"],
  ])("%s", async (_name, outcomes, tried, last) => {
    const ids = outcomes.map((_, i) => String(i + 1));
    const progress: AutomaticReviewProgress[] = [];
    const loop = createAutomaticReviewLoop({
      getOrderedBoardIds: () => ids,
      isEnabled: () => true,
      listReviews: async () => [],
      startReview: async (id) => {
        if (outcomes[Number(id) - 1] === "x") throw new Error(`failed ${id}`);
      },
      onProgress: (p) => progress.push(p),
    });
    await loop.trigger();
    expect(
      progress.filter((p) => p.kind === "review").map((p) => (p as { pullRequestId: string }).pullRequestId),
    ).toEqual(tried);
    expect(progress.at(-1)?.kind).toBe(last);
    if (last === "error") expect(progress.at(-1)).toEqual({ kind: "error", message: "failed 3" });
  });

  it("starts over from the first pull request when triggered during a review", async () => {
    const reviewed = new Set<string>();
    const gate = deferred<void>();
    const started: string[] = [];
    const loop = createAutomaticReviewLoop({
      getOrderedBoardIds: () => ["1", "2", "3"],
      isEnabled: () => true,
      listReviews: async (id) => (reviewed.has(id) ? [run(false)] : []),
      startReview: async (id) => {
        started.push(id);
        if (id === "1") await gate.promise;
        reviewed.add(id);
      },
    });
    const first = loop.trigger();
    await vi.waitFor(() => expect(started).toEqual(["1"]));
    expect(loop.trigger()).toBe(first);
    gate.resolve();
    await first;
    expect(started).toEqual(["1", "2", "3"]);
    expect(loop.isRunning()).toBe(false);
  });
});

describe("useAutomaticCodeReview", () => {
  it("starts at mount when the flag is on and the board has open items, and again after each sync", async () => {
    let syncListener: (() => void) | undefined;
    const listReviews = vi.fn(async () => [] as ReviewRun[]);
    const invalidated: string[] = [];
    let ids: string[] = [];
    const sources: AutomaticReviewSources = {
      useEnabled: () => true,
      useBoardFilter: () => "is:open",
      useOpenBoardIds: () => ids,
      addSyncListener: (listener) => {
        syncListener = listener;
        return () => (syncListener = undefined);
      },
      listReviews,
      invalidateReviews: (id) => invalidated.push(id),
    };
    const start = vi.fn(async () => run(false));
    const runner = { start, getRunState: () => ({ kind: "idle" as const }), subscribe: () => () => undefined };
    const { rerender, unmount } = renderHook(() => useAutomaticCodeReview(runner, sources));
    expect(listReviews).not.toHaveBeenCalled(); // no open items yet
    ids = ["a"];
    rerender();
    await vi.waitFor(() => expect(invalidated).toEqual(["a"]));
    expect(start).toHaveBeenCalledWith("a", { githubSearchQuery: "is:open" });
    expect(listReviews).toHaveBeenCalledWith("a", { githubSearchQuery: "is:open" });
    act(() => syncListener!());
    await vi.waitFor(() => expect(invalidated).toEqual(["a", "a"]));
    unmount();
    expect(syncListener).toBeUndefined();
  });
});
