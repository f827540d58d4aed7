// @vitest-environment jsdom
import { QueryClientProvider } from "@tanstack/react-query";
import { cleanup, renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { standInDataLayer } from "../data-layer/testing/stand-in-layer";
import type { DataLayer } from "../data-layer/module";
import { createQueryClient } from "./query-client";
import { queryKeys } from "./query-keys";
import { afterSync } from "./sync/use-sync-mutation";
import { setBoardFilter } from "../turn/board-filter";
import { buildReviewerInbox } from "../turn/inbox";
import { basePullRequest, viewer } from "../turn/testing/fixtures";
import type { TurnVerdict } from "../turn/types";
import type { DashboardInput } from "../ai/dashboard/types";
import { useBoardItems } from "./use-board-items";

afterEach(cleanup);

const pr = (number: number, state: "open" | "merged" = "open") =>
  basePullRequest({
    id: `github:octo~app:${number}`,
    number,
    url: `https://github.com/octo/app/pull/${number}`,
    state,
    requestedReviewerIds: [viewer],
    reviewRequests: [{ reviewerId: viewer, requestedAt: "2024-05-09T10:00:00Z" }],
  });

const inbox = buildReviewerInbox({
  viewer: { id: viewer, login: viewer },
  actors: [],
  pullRequests: [pr(1), pr(2), pr(3, "merged"), pr(4)],
  now: "2024-05-10T12:00:00Z",
});

function renderBoard(layer: Record<string, (...args: never[]) => unknown>) {
  const scopes: unknown[] = [];
  standInDataLayer({
    getDesktopReviewerInbox: async (scope: unknown) => {
      scopes.push(scope);
      return inbox;
    },
    getDesktopAttentionSettings: async () => ({ elevatedAfterHours: 24, overdueAfterHours: 72 }),
    getDesktopBoardState: async () => ({
      localQueueState: { "github:octo~app:1": {}, "github:octo~app:3": {}, "github:octo~app:4": { notes: "x" } },
    }),
    getDesktopAiTurnVerdicts: async () => {
      throw new Error("getDesktopAiTurnVerdicts is not available yet.");
    },
    ...layer,
  } as unknown as Partial<DataLayer>);
  const client = createQueryClient();
  const wrapper = ({ children }: { children: ReactNode }) => (
    <QueryClientProvider client={client}>{children}</QueryClientProvider>
  );
  return { ...renderHook(() => useBoardItems(), { wrapper }), scopes, client };
}

describe("useBoardItems", () => {
  it("keeps the pull requests on the board, open ones first, with the structural turns when verdicts fail", async () => {
    setBoardFilter("");
    const { result, scopes } = renderBoard({});
    expect(result.current.items).toBeUndefined();
    await waitFor(() => expect(result.current.items).toBeDefined());
    expect(result.current.items!.map((item) => item.number)).toEqual([1, 4, 3]);
    expect(result.current.items!.every((item) => !item.turnInferred)).toBe(true);
    expect(scopes).toEqual([{}]);
    expect(result.current.error).toBeUndefined();
  });

  it("shows the AI's turn only on the pull requests that have a verdict", async () => {
    const verdict: TurnVerdict = {
      owner: "author",
      sinceEventAt: "2024-05-09T10:00:00Z",
      rationale: "Waiting on a fix.",
      evidence: [],
      confidence: "high",
    } as unknown as TurnVerdict;
    const inputs: DashboardInput[] = [];
    const { result } = renderBoard({
      getDesktopAiTurnVerdicts: async (input: DashboardInput) => {
        inputs.push(input);
        return { turns: { "github:octo~app:4": verdict } };
      },
    });
    await waitFor(() => expect(result.current.items?.some((item) => item.turnInferred)).toBe(true));
    // The verdicts are asked for the AI dashboard input of the structural board: its open items, without a visit label.
    const [input] = inputs;
    expect(input!.items.map((item) => [item.id, item.waitingOn, item.state])).toEqual([
      ["github:octo~app:1", "you", "open"],
      ["github:octo~app:4", "you", "open"],
    ]);
    expect(input!.metrics).toMatchObject({ openReviewCount: 2, yourMoveCount: 2, omittedCount: 0 });
    expect(input!.metrics.sinceVisitLabel).toBeUndefined();
    expect(result.current.items!.map((item) => [item.number, item.turnInferred])).toEqual([
      [1, false],
      [4, true],
      [3, false],
    ]);
  });

  it("returns a failed inbox's error instead of loading forever, and retries it", async () => {
    let calls = 0;
    const { result } = renderBoard({
      getDesktopReviewerInbox: async () => {
        calls++;
        if (calls === 1) throw new Error("The local database could not be opened.");
        return inbox;
      },
    });
    await waitFor(() => expect(result.current.error).toBeDefined());
    expect((result.current.error as Error).message).toBe("The local database could not be opened.");
    expect([result.current.items, result.current.isLoading]).toEqual([undefined, false]);
    result.current.retry();
    await waitFor(() => expect(result.current.items).toHaveLength(3));
    expect(result.current.error).toBeUndefined();
  });

  it("holds one verdict answer however many syncs change the board", async () => {
    let sync = 0;
    const asked: string[] = [];
    const { result, client } = renderBoard({
      // Each sync brings another pull request onto the board: a new dashboard input.
      getDesktopReviewerInbox: async () =>
        buildReviewerInbox({
          viewer: { id: viewer, login: viewer },
          actors: [],
          pullRequests: [pr(100 + sync), pr(1)],
          now: "2024-05-10T12:00:00Z",
        }),
      getDesktopBoardState: async () => ({
        localQueueState: Object.fromEntries(
          [1, ...Array.from({ length: 30 }, (_, i) => 100 + i)].map((n) => [`github:octo~app:${n}`, {}]),
        ),
      }),
      getDesktopAiTurnVerdicts: async (input: { items: { id: string }[] }) => {
        asked.push(input.items.map((item) => item.id).join(" "));
        return { turns: {} };
      },
    });
    const entries = () => client.getQueryCache().findAll({ queryKey: queryKeys.aiTurnVerdictsFamily() });
    await waitFor(() => expect(asked).toHaveLength(1));
    const cached = client.getQueryCache().getAll().length;
    for (sync = 1; sync <= 20; sync += 1) {
      await afterSync(client, { status: "synced" });
      await waitFor(() => expect(asked.at(-1)).toContain(`github:octo~app:${100 + sync}`));
      await waitFor(() => expect(entries()).toHaveLength(1));
    }
    expect(result.current.items?.map((item) => item.number).sort()).toEqual([1, 120]);
    expect(client.getQueryCache().getAll()).toHaveLength(cached);
  });
});
