// The board data hooks: the data layer's inbox, thresholds, board state and AI
// turn verdicts turned into the board items the dashboard, the tray link and
// the background loops work on.
import { keepPreviousData, useQuery } from "@tanstack/react-query";
import { useMemo } from "react";
import { aiTurnVerdictsQuery, attentionSettingsQuery, boardStateQuery, reviewerInboxQuery } from "./queries";
import { buildDashboardInput } from "../ai/dashboard/input";
import { useBoardFilter } from "../client-state/board-filter";
import { buildBoardItems, type BoardItem } from "../turn/board-item";
import { defaultAttentionThresholds } from "../turn/inbox";
import type { AttentionThresholds, ReviewerInbox, TurnVerdict } from "../turn/types";

export function useReviewerInboxQuery() {
  const filter = useBoardFilter();
  return useQuery({ ...reviewerInboxQuery(filter), placeholderData: keepPreviousData });
}

export interface BoardItemsView {
  /** Absent while the inbox or the board state is not loaded. */
  items?: BoardItem[];
  /** The items are the previous filter's, kept on screen until the current filter's inbox answers. */
  isPreviousBoard: boolean;
  /** The inbox read stopped at its limit: more pull requests matched than the board lists. */
  isLimited: boolean;
  /** GitHub's search matched more pull requests than the sync collects: how many are listed of how many. */
  searchCut?: { listed: number; matched: number };
  isLoading: boolean;
  /** Why the last turn inference left verdicts out, while that stands. */
  turnInferenceError?: string;
  /** The inbox's or the board state's failure, so the board can show its sentence with "Retry". */
  error?: unknown;
  retry: () => void;
}

type VerdictMap = Readonly<Record<string, TurnVerdict | undefined>>;

/** The verdict answer's turns by pull request id; nothing when it has none. */
export function verdictTurns(answer: unknown): VerdictMap | undefined {
  const turns = (answer as { turns?: unknown } | null | undefined)?.turns;
  if (!turns || typeof turns !== "object") return undefined;
  if (Array.isArray(turns)) {
    const byId: Record<string, TurnVerdict> = {};
    for (const turn of turns as (TurnVerdict & { pullRequestId?: string })[]) {
      if (turn?.pullRequestId) byId[turn.pullRequestId] = turn;
    }
    return Object.keys(byId).length > 0 ? byId : undefined;
  }
  return Object.keys(turns).length > 0 ? (turns as VerdictMap) : undefined;
}

/** The cards of the pull requests on the board: open ones first, then closed and merged ones. */
export function boardItemsOnBoard(
  inbox: ReviewerInbox,
  thresholds: AttentionThresholds,
  onBoard: Readonly<Record<string, unknown>>,
  verdicts?: VerdictMap,
): BoardItem[] {
  const { items, inactiveItems } = buildBoardItems(inbox, thresholds, verdicts);
  const kept = (item: BoardItem) => Object.hasOwn(onBoard, item.id);
  return [...items.filter(kept), ...inactiveItems.filter(kept)];
}

export function useBoardItems(): BoardItemsView {
  const inbox = useReviewerInboxQuery();
  const thresholds = useQuery(attentionSettingsQuery());
  const boardState = useQuery(boardStateQuery());

  const thresholdData = thresholds.data ?? defaultAttentionThresholds;
  const localQueueState = boardState.data?.localQueueState;

  const structural = useMemo(
    () => (inbox.data && localQueueState ? boardItemsOnBoard(inbox.data, thresholdData, localQueueState) : undefined),
    [inbox.data, thresholdData, localQueueState],
  );
  // The verdicts are read for the AI input of the structural board, without the visit label.
  const dashboardInput = useMemo(() => (structural ? buildDashboardInput(structural, {}) : undefined), [structural]);
  const dashboardInputJson = useMemo(() => (dashboardInput ? JSON.stringify(dashboardInput) : ""), [dashboardInput]);

  const verdicts = useQuery(aiTurnVerdictsQuery(dashboardInput, dashboardInputJson));
  const turns = useMemo(() => verdictTurns(verdicts.data), [verdicts.data]);

  const items = useMemo(() => {
    if (!inbox.data || !localQueueState || !structural) return undefined;
    if (!turns) return structural;
    return boardItemsOnBoard(inbox.data, thresholdData, localQueueState, turns);
  }, [inbox.data, localQueueState, structural, thresholdData, turns]);

  const error = inbox.isError ? inbox.error : boardState.isError ? boardState.error : undefined;
  return {
    items,
    isPreviousBoard: inbox.isPlaceholderData,
    isLimited: inbox.data?.limited === true,
    ...(inbox.data?.searchCut ? { searchCut: inbox.data.searchCut } : {}),
    isLoading: inbox.isLoading,
    turnInferenceError: verdicts.data?.errorMessage,
    error,
    retry: () => {
      if (inbox.isError) void inbox.refetch();
      if (boardState.isError) void boardState.refetch();
    },
  };
}
