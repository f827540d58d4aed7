// @vitest-environment jsdom
import { QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { standInDataLayer } from "../data-layer/testing/stand-in-layer";
import type { DataLayer } from "../data-layer/module";
import { createQueryClient } from "./query-client";
import { notifySyncListeners } from "./sync/sync-listeners";
import { setBoardFilter } from "../client-state/board-filter";
import { setExperimentalFeature } from "../client-state/experimental-features";
import { buildReviewerInbox } from "../turn/inbox";
import { basePullRequest, viewer } from "../turn/testing/fixtures";
import { getBackgroundAiProgress, hardRegenerateDashboard } from "../ai/background";
import type { DashboardInput } from "../ai/dashboard";
import { useBackgroundAiGeneration } from "./use-background-ai-generation";

afterEach(cleanup);

const ids = ["github:octo~app:1", "github:octo~app:2"];
const pr = (number: number) =>
  basePullRequest({
    id: `github:octo~app:${number}`,
    number,
    url: `https://github.com/octo/app/pull/${number}`,
    requestedReviewerIds: [viewer],
    reviewRequests: [{ reviewerId: viewer, requestedAt: "2024-05-09T10:00:00Z" }],
  });
const inbox = buildReviewerInbox({
  viewer: { id: viewer, login: viewer },
  actors: [],
  pullRequests: [pr(1), pr(2)],
  now: "2024-05-10T12:00:00Z",
});

const otherBoardId = "github:octo~app:3";
const otherInbox = buildReviewerInbox({
  viewer: { id: viewer, login: viewer },
  actors: [],
  pullRequests: [pr(3)],
  now: "2024-05-10T12:00:00Z",
});

const emptyInbox = buildReviewerInbox({
  viewer: { id: viewer, login: viewer },
  actors: [],
  pullRequests: [],
  now: "2024-05-10T12:00:00Z",
});

function mountLoop(
  options: {
    aiEnabled?: boolean;
    empty?: boolean;
    inboxOf?: (filter: string | undefined) => Promise<unknown>;
    /** Awaited by each dashboard generation before it answers. */
    beforeDashboard?: () => Promise<void>;
  } = {},
) {
  const state = { aiEnabled: options.aiEnabled ?? true, stale: new Set(ids), dashboardStale: true };
  const calls: string[] = [];
  const inputs: DashboardInput[] = [];
  standInDataLayer({
    getDesktopAiSettings: async () => ({
      enabled: state.aiEnabled,
      provider: "codex",
      model: "gpt-5.5",
      apiKeyConfigured: false,
    }),
    visitDesktopInsights: async () => ({ previousVisitAt: "2024-05-09T12:00:00Z" }),
    getDesktopReviewerInbox: async (scope?: { githubSearchQuery?: string }) =>
      options.inboxOf ? options.inboxOf(scope?.githubSearchQuery) : options.empty ? emptyInbox : inbox,
    getDesktopAttentionSettings: async () => ({ elevatedAfterHours: 24, overdueAfterHours: 72 }),
    getDesktopBoardState: async () => ({
      localQueueState: Object.fromEntries([...ids, otherBoardId].map((id) => [id, {}])),
    }),
    getDesktopAiTurnVerdicts: async () => ({ turns: {} }),
    getDesktopAiFreshness: async (input: DashboardInput) => {
      calls.push(input.items.length === 0 ? "freshness of an empty board" : "freshness");
      return { dashboardStale: state.dashboardStale, stalePrBriefIds: ids.filter((id) => state.stale.has(id)) };
    },
    generateDesktopAiDashboard: async (input: DashboardInput, generation?: { force?: boolean }) => {
      inputs.push(input);
      calls.push(generation?.force ? "dashboard!" : "dashboard");
      // As the data layer answers a board without items.
      if (input.items.length === 0) throw new Error("There are no open reviews to brief right now.");
      state.dashboardStale = false;
      await options.beforeDashboard?.();
      return {};
    },
    generateDesktopAiPrBrief: async (id: string, ...rest: unknown[]) => {
      calls.push(`brief ${id}${rest.length > 0 ? " with a scope" : ""}`);
      state.stale.delete(id);
      return {};
    },
  } as unknown as Partial<DataLayer>);
  const client = createQueryClient();
  const wrapper = ({ children }: { children: ReactNode }) => (
    <QueryClientProvider client={client}>{children}</QueryClientProvider>
  );
  const hook = renderHook(() => useBackgroundAiGeneration(), { wrapper });
  return { state, calls, inputs, client, hook };
}

const sync = () => act(() => notifySyncListeners({ status: "synced" } as never));
// Lets the queries answer and the effects run.
const settle = () => act(async () => void (await new Promise((resolve) => setTimeout(resolve, 30))));

beforeEach(() => {
  setBoardFilter("is:open");
  setExperimentalFeature("pullRequestDetail", true);
});

describe("useBackgroundAiGeneration", () => {
  it("after a sync regenerates the dashboard of the board's input and then the stale briefs, without a scope", async () => {
    const loop = mountLoop();
    await settle();
    expect(loop.calls).toEqual([]); // nothing runs before a sync
    await sync();
    await waitFor(() => expect(loop.calls).toContain(`brief ${ids[1]}`));
    expect(loop.calls.filter((call) => !call.startsWith("freshness"))).toEqual([
      "dashboard",
      `brief ${ids[0]}`,
      `brief ${ids[1]}`,
    ]);
    expect(loop.inputs[0]!.items.map((item) => item.id)).toEqual(ids);
    expect(loop.inputs[0]!.metrics.sinceVisitLabel).toMatch(/ago$/);
    await waitFor(() => expect(getBackgroundAiProgress()).toEqual({ kind: "idle" }));
  });

  it("keeps a sync's trigger pending while the board filter is empty and fires it once a filter is entered", async () => {
    setBoardFilter("");
    const loop = mountLoop();
    await settle();
    await sync();
    await settle();
    expect(loop.calls).toEqual([]);
    act(() => setBoardFilter("is:open"));
    await waitFor(() => expect(loop.calls).toContain("dashboard"));
  });

  it("after a filter change waits for the new board instead of working on the previous one still shown", async () => {
    setBoardFilter("");
    let answerOtherBoard = () => {};
    const otherBoard = new Promise<unknown>((resolve) => (answerOtherBoard = () => resolve(otherInbox)));
    const loop = mountLoop({ inboxOf: (filter) => (filter === "is:closed" ? otherBoard : Promise.resolve(inbox)) });
    await settle();
    await sync(); // pending: no filter yet
    act(() => setBoardFilter("is:closed"));
    await settle();
    expect(loop.calls).toEqual([]);
    answerOtherBoard();
    await waitFor(() => expect(loop.calls).toContain("dashboard"));
    expect(loop.inputs.map((input) => input.items.map((item) => item.id))).toEqual([[otherBoardId]]);
  });

  it("starts when AI turns active, but not for the first settings answer after the page loads", async () => {
    const loop = mountLoop({ aiEnabled: false });
    await settle();
    expect(loop.calls).toEqual([]);
    loop.state.aiEnabled = true;
    await act(() => loop.client.invalidateQueries({ queryKey: ["ai-settings"] }));
    await waitFor(() => expect(loop.calls).toContain("dashboard"));
  });

  it("with briefs off regenerates only the dashboard; switching them on fills the stale briefs", async () => {
    setExperimentalFeature("pullRequestDetail", false);
    const loop = mountLoop();
    await settle();
    await sync();
    await waitFor(() => expect(getBackgroundAiProgress()).toEqual({ kind: "idle" }));
    expect(loop.calls.filter((call) => call !== "freshness")).toEqual(["dashboard"]);
    act(() => setExperimentalFeature("pullRequestDetail", true));
    await waitFor(() => expect(loop.calls).toContain(`brief ${ids[1]}`));
  });

  it("serves the forced dashboard of the settings view only while mounted", async () => {
    const loop = mountLoop();
    await settle();
    await hardRegenerateDashboard();
    await waitFor(() => expect(loop.calls).toEqual(["dashboard!"]));
    loop.hook.unmount();
    await expect(hardRegenerateDashboard()).rejects.toThrow("Background dashboard generation is not ready yet.");
  });

  it("refuses the forced dashboard and never fires on a board without open items", async () => {
    const loop = mountLoop({ empty: true });
    await settle();
    await expect(hardRegenerateDashboard()).rejects.toThrow("There are no open reviews to brief right now.");
    await sync();
    await settle();
    expect(loop.calls).toEqual([]);
    loop.hook.unmount();
  });

  it("treats a board emptied while it works as done, asking the model nothing for it and reporting no error", async () => {
    setExperimentalFeature("pullRequestDetail", false);
    let finishDashboard = () => {};
    const dashboardFinished = new Promise<void>((resolve) => (finishDashboard = resolve));
    const loop = mountLoop({
      inboxOf: async (filter) => (filter === "is:closed" ? emptyInbox : inbox),
      beforeDashboard: () => dashboardFinished,
    });
    const progress: string[] = [];
    await settle();
    await sync();
    await waitFor(() => expect(loop.calls).toContain("dashboard"));
    // A sync during the run asks for one more pass, which finds the board empty
    // (and, asked about it, the store would call the dashboard stale).
    await sync();
    act(() => setBoardFilter("is:closed"));
    await settle();
    loop.state.dashboardStale = true;
    finishDashboard();
    await waitFor(() => {
      progress.push(getBackgroundAiProgress().kind);
      expect(getBackgroundAiProgress()).toEqual({ kind: "idle" });
    });
    await settle();
    expect(getBackgroundAiProgress()).toEqual({ kind: "idle" });
    expect(progress).not.toContain("error");
    expect(loop.inputs.map((input) => input.items.length)).toEqual([2]);
    expect(loop.calls).not.toContain("freshness of an empty board");
    loop.hook.unmount();
  });
});
