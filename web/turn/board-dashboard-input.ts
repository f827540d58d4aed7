// The board's open items as the AI turn verdicts take them. Until the AI
// dashboard's input builder exists, the input is the open items' ids in board
// order, at most 30, which is enough to key the verdict cache.
import type { BoardItem } from "./board-item";

export const maxDashboardInputItems = 30;

export function boardDashboardInput(items: readonly BoardItem[]): unknown {
  return {
    items: items
      .filter((item) => item.state === "open")
      .slice(0, maxDashboardInputItems)
      .map((item) => ({ id: item.id })),
  };
}
