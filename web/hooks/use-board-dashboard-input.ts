// The current board's dashboard input, as the background loop and the board
// chat send it: the board items with the since-visit label of the insights visit.
import { useQuery } from "@tanstack/react-query";
import { useMemo, useState } from "react";
import { insightsVisitQuery } from "./queries";
import { formatRelativeAge } from "../turn/inbox";
import { useBoardItems } from "./use-board-items";
import { buildDashboardInput } from "../ai/dashboard/input";
import type { DashboardInput } from "../ai/dashboard/types";

/**
 * With `currentBoardOnly`, nothing while the board still shows the previous
 * filter's items: work started on them would be done for another board.
 */
export function useBoardDashboardInput(options: { currentBoardOnly?: boolean } = {}): DashboardInput | undefined {
  const visit = useQuery(insightsVisitQuery());
  const { items: shown, isPreviousBoard } = useBoardItems();
  const items = options.currentBoardOnly && isPreviousBoard ? undefined : shown;
  const previousVisitAt = visit.data?.previousVisitAt;
  // The previous visit as seen when this page loaded.
  const [loadedAt] = useState(() => Date.now());
  const sinceVisitLabel = useMemo(
    () => (previousVisitAt ? formatRelativeAge(previousVisitAt, loadedAt) : undefined),
    [previousVisitAt, loadedAt],
  );
  return useMemo(
    () => (items ? buildDashboardInput(items, sinceVisitLabel === undefined ? {} : { sinceVisitLabel }) : undefined),
    [items, sinceVisitLabel],
  );
}
