import { QueryObserver } from "@tanstack/react-query";
import { afterEach, describe, expect, it, vi } from "vitest";
import { createQueryClient } from "./query-client";
import { queryKeys } from "./query-keys";

afterEach(() => {
  vi.useRealTimers();
});

// What a sync does to a board-keyed query: the board changes, so its observer
// moves to the key of the new dashboard input.
async function followNewBoards(queryKeyOf: (inputJson: string) => readonly unknown[], boards: number) {
  vi.useFakeTimers();
  const client = createQueryClient();
  const observer = new QueryObserver(client, { queryKey: queryKeyOf("board 0"), queryFn: async () => ({ n: 0 }) });
  const stop = observer.subscribe(() => undefined);
  for (let board = 1; board <= boards; board += 1) {
    observer.setOptions({ queryKey: queryKeyOf(`board ${board}`), queryFn: async () => ({ n: board }) });
    await vi.advanceTimersByTimeAsync(1);
  }
  return { client, stop };
}

describe("the query cache over many syncs", () => {
  it.each([
    ["ai-turn-verdicts", queryKeys.aiTurnVerdicts],
    ["ai-dashboard", queryKeys.aiDashboard],
  ])("keeps only the %s answer of the board on screen, however often the board changes", async (_, keyOf) => {
    const { client, stop } = await followNewBoards(keyOf, 50);
    expect(
      client
        .getQueryCache()
        .getAll()
        .map((query) => query.queryKey),
    ).toEqual([keyOf("board 50")]);
    // Once nothing shows it, it goes too.
    stop();
    await vi.advanceTimersByTimeAsync(1);
    expect(client.getQueryCache().getAll()).toEqual([]);
  });

  it("keeps answers of fixed keys for the usual half hour", async () => {
    vi.useFakeTimers();
    const client = createQueryClient();
    const observer = new QueryObserver(client, { queryKey: queryKeys.boardState(), queryFn: async () => ({}) });
    observer.subscribe(() => undefined)();
    await vi.advanceTimersByTimeAsync(1_799_000);
    expect(client.getQueryCache().find({ queryKey: queryKeys.boardState() })).toBeDefined();
    await vi.advanceTimersByTimeAsync(2_000);
    expect(client.getQueryCache().find({ queryKey: queryKeys.boardState() })).toBeUndefined();
  });
});
