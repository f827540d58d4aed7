import { Link } from "@tanstack/react-router";
import { RotateCcw } from "lucide-react";
import { useCallback, useEffect, useMemo, useState } from "react";
import { buildDashboardInput, compareForAiInput } from "../../ai/dashboard";
import type { BoardItem } from "../../turn/board-item";
import { useBoardFilter } from "../../client-state/board-filter";
import type { ExperimentalFeatures } from "../../client-state/experimental-features";
import { StartHereSection, WhatMovedSection } from "./ai-sections";
import type { AiCard } from "./ai-types";
import { DashboardEmptyState, BoardFilterForm } from "./board-filter-form";
import {
  cardsInOrder,
  collectLabelFilters,
  matchesDashboardFilter,
  matchesTurnFilter,
  type TurnFilter,
} from "./board-view";
import { DashboardFilterBar } from "./dashboard-filter-bar";
import { DashboardHeader, pausedSentence } from "./dashboard-header";
import { useAiDashboard } from "./dashboard-queries";
import { PullRequestDetailDialog } from "../pull-request/pull-request-detail-dialog";
import { cardKeysHintId, cardKeysHintText, PullRequestCard } from "./pull-request-card";
import { SyncFailureLine, SyncPartialLine } from "./sync-failure-line";
import { useCardWindow } from "./use-card-window";
import { useSyncStatus } from "../../hooks/sync";
import { useBackgroundAiProgress } from "../../client-state/use-background-ai-progress";
import { Button } from "../kit";

interface DashboardBoardProps {
  isAiActive: boolean;
  features: ExperimentalFeatures;
  items: readonly BoardItem[];
  /** The board could not be read: its sentence and retry, in place of the cards. */
  loadError?: { message: string; retry: () => void };
  /** The inbox read stopped at its limit. */
  isLimited?: boolean;
  /** GitHub's search matched more than the sync collects: how many are listed of how many. */
  searchCut?: { listed: number; matched: number };
  sinceVisitLabel?: string;
  syncLabel: string;
  isSyncing: boolean;
  onSyncNow: () => void;
  onApplyQuery: (query: string) => Promise<unknown>;
  /** The last turn inference's failure, said in the header's AI line. */
  turnInferenceError?: string;
  /** The typed username and the token's login, while they differ. */
  usernameMismatch?: { typed: string; tokenLogin: string; confirmed: boolean };
}

/** The dashboard's word on a username that is not the token's login. */
export function usernameMismatchLine({
  typed,
  tokenLogin,
  confirmed,
}: {
  typed: string;
  tokenLogin: string;
  confirmed: boolean;
}): string {
  return confirmed
    ? `Your move counts pull requests for ${typed}, as you chose in Settings, though the GitHub token belongs to ${tokenLogin}.`
    : `Your GitHub username in Settings, ${typed}, is not the token's login, ${tokenLogin}; the board treats ${tokenLogin} as you until you fix or keep the username.`;
}

export const highlightMs = 1_400;

/** The element the page's skip link moves the focus to. */
export const boardSectionId = "board";

export const limitedBoardText =
  "Showing the 250 most recently updated pull requests; narrow the board filter to see the rest.";

export function searchCutText({ listed, matched }: { listed: number; matched: number }): string {
  return `Showing the ${listed} most recently updated of ${matched} matching pull requests; narrow the board filter to see the rest.`;
}

/** The card of a pull request, found by its exact id: two ids may share one DOM id. */
function cardElement(pullRequestId: string): HTMLElement | null {
  for (const element of document.querySelectorAll<HTMLElement>("[data-pull-request-id]")) {
    if (element.dataset.pullRequestId === pullRequestId) return element;
  }
  return null;
}

export function DashboardBoard({
  isAiActive,
  features,
  items,
  isLimited = false,
  searchCut,
  loadError,
  sinceVisitLabel,
  syncLabel,
  isSyncing,
  onSyncNow,
  onApplyQuery,
  turnInferenceError,
  usernameMismatch,
}: DashboardBoardProps) {
  const boardFilter = useBoardFilter();
  const { lastFailure, lastSyncedAt, partial } = useSyncStatus();
  // While the loop is paused, nothing promises an update it will not make.
  const pausedBy = pausedSentence(isAiActive, useBackgroundAiProgress());
  const [turnFilter, setTurnFilter] = useState<TurnFilter>("all");
  const [selectedKeys, setSelectedKeys] = useState<string[]>([]);
  const [jumpTarget, setJumpTarget] = useState<string | undefined>();
  const [highlighted, setHighlighted] = useState<string | undefined>();

  const itemsById = useMemo(() => new Map(items.map((item) => [item.id, item])), [items]);
  const dashboardInput = useMemo(() => buildDashboardInput(items, { sinceVisitLabel }), [items, sinceVisitLabel]);
  const dashboardInputJson = useMemo(() => JSON.stringify(dashboardInput), [dashboardInput]);
  // Every open item, in the AI input order, so that equal update times keep
  // it; the filter counts cover the same items.
  const dashboardItems = useMemo(() => items.filter((item) => item.state === "open").sort(compareForAiInput), [items]);
  const metrics = dashboardInput.metrics;
  const aiDashboard = useAiDashboard(dashboardInput, dashboardInputJson, isAiActive);
  const answer = isAiActive && aiDashboard.isSuccess ? aiDashboard.data : undefined;
  const aiCards = useMemo(
    () => new Map<string, AiCard>((answer?.content.cards ?? []).map((card) => [card.pullRequestId, card])),
    [answer],
  );

  const labelOptions = useMemo(
    () => collectLabelFilters(dashboardItems.filter((item) => matchesTurnFilter(item, turnFilter))),
    [dashboardItems, turnFilter],
  );
  // Selected labels that are no longer offered leave the selection.
  const kept = useMemo(
    () => selectedKeys.filter((key) => labelOptions.some((option) => option.key === key)),
    [selectedKeys, labelOptions],
  );
  if (kept.length !== selectedKeys.length) setSelectedKeys(kept);

  const cards = useMemo(() => cardsInOrder(dashboardItems, turnFilter, kept), [dashboardItems, turnFilter, kept]);
  const cardIds = useMemo(() => cards.map((item) => item.id), [cards]);
  const drawn = useCardWindow(cardIds);
  const { reveal } = drawn;

  const jump = useCallback(
    (pullRequestId: string) => {
      const item = itemsById.get(pullRequestId);
      if (!item) return;
      if (!matchesDashboardFilter(item, turnFilter, selectedKeys)) {
        setTurnFilter("all");
        setSelectedKeys([]);
      }
      setJumpTarget(pullRequestId);
    },
    [itemsById, turnFilter, selectedKeys],
  );

  useEffect(() => {
    if (jumpTarget === undefined) return;
    const frame = requestAnimationFrame(() => {
      setJumpTarget(undefined);
      // Only the cards near the screen are drawn: bring the target's place into view first.
      reveal(cards.findIndex((item) => item.id === jumpTarget));
      const element = cardElement(jumpTarget);
      if (!element) return;
      element.scrollIntoView?.({ behavior: "smooth", block: "center" });
      setHighlighted(jumpTarget);
    });
    return () => cancelAnimationFrame(frame);
  }, [jumpTarget, cards, reveal]);

  useEffect(() => {
    if (highlighted === undefined) return;
    const timer = setTimeout(() => setHighlighted(undefined), highlightMs);
    return () => clearTimeout(timer);
  }, [highlighted, jumpTarget]);

  // The expanded card opens the detail view as a dialog over the board; its
  // opener gets the focus back when the dialog closes.
  const [expanded, setExpanded] = useState<{ pullRequestId: string; opener: HTMLElement } | undefined>();
  const expand = useCallback(
    (pullRequestId: string, opener: HTMLElement) => {
      if (!features.pullRequestDetail) return;
      setExpanded({ pullRequestId, opener });
    },
    [features.pullRequestDetail],
  );

  const toggleLabel = (key: string) =>
    setSelectedKeys((keys) => (keys.includes(key) ? keys.filter((known) => known !== key) : [...keys, key]));

  return (
    <div className="flex flex-col gap-5">
      <DashboardHeader
        isAiActive={isAiActive}
        aiDashboard={answer}
        syncLabel={syncLabel}
        isSyncing={isSyncing}
        onSyncNow={onSyncNow}
        turnInferenceError={turnInferenceError}
      />
      {usernameMismatch ? (
        <p
          data-testid="username-mismatch"
          className="flex flex-wrap items-center gap-x-2 gap-y-1 rounded-xl border border-amber-300/70 bg-amber-50 px-5 py-3 text-sm text-amber-900"
        >
          <span>{usernameMismatchLine(usernameMismatch)}</span>
          <Link
            to="/settings"
            className="rounded-sm font-medium underline underline-offset-2 outline-none focus-visible:ring-[3px] focus-visible:ring-ring"
          >
            Open GitHub settings
          </Link>
        </p>
      ) : null}
      {lastFailure ? <SyncFailureLine failure={lastFailure} isSyncing={isSyncing} onSyncNow={onSyncNow} /> : null}
      {!lastFailure && partial ? (
        <SyncPartialLine partial={partial} isSyncing={isSyncing} onSyncNow={onSyncNow} />
      ) : null}
      <BoardFilterForm onApplyQuery={onApplyQuery} />
      {loadError ? (
        <div
          role="alert"
          className="flex flex-wrap items-center justify-between gap-3 rounded-xl border border-destructive/20 bg-destructive/5 px-5 py-4 text-sm text-destructive"
        >
          <span>{loadError.message}</span>
          <Button variant="outline" size="sm" onClick={loadError.retry}>
            <RotateCcw className="size-3.5" aria-hidden="true" />
            Retry
          </Button>
        </div>
      ) : dashboardItems.length === 0 ? (
        // An empty board says nothing about the filter until a sync has succeeded.
        lastFailure || !lastSyncedAt ? null : (
          <DashboardEmptyState filter={boardFilter} />
        )
      ) : (
        <>
          {isAiActive ? (
            <div className="grid gap-5 lg:grid-cols-[55fr_45fr]">
              <StartHereSection
                content={answer?.content.startHere}
                itemsById={itemsById}
                onJump={jump}
                paused={pausedBy !== undefined}
              />
              <WhatMovedSection
                content={answer?.content.whatMoved}
                itemsById={itemsById}
                onJump={jump}
                sinceVisitLabel={sinceVisitLabel}
                paused={pausedBy !== undefined}
              />
            </div>
          ) : null}
          {/* The skip link's target: the filter bar and the cards, past the header and the board filter. */}
          <section id={boardSectionId} tabIndex={-1} aria-label="Board" className="flex flex-col gap-5 outline-none">
            <DashboardFilterBar
              turnFilter={turnFilter}
              labelOptions={labelOptions}
              metrics={metrics}
              selectedKeys={kept}
              onTurnFilter={setTurnFilter}
              onToggleLabel={toggleLabel}
              onClearLabels={() => setSelectedKeys([])}
            />
            {searchCut || isLimited ? (
              <p className="px-1 text-xs text-muted-foreground">
                {searchCut ? searchCutText(searchCut) : limitedBoardText}
              </p>
            ) : null}
            {cards.length > 0 ? (
              <p id={cardKeysHintId} className="px-1 text-xs text-muted-foreground">
                {cardKeysHintText}
              </p>
            ) : null}
            {cards.length === 0 ? (
              <div className="rounded-xl border border-dashed border-border px-6 py-8 text-center text-sm text-muted-foreground">
                No pull requests match this dashboard filter.
              </div>
            ) : (
              // A feed of articles: each says its place in the whole list, drawn or not.
              <div
                ref={drawn.listRef}
                role="feed"
                aria-label="Pull requests"
                className="flex flex-col gap-4"
                style={{ paddingTop: drawn.window.before, paddingBottom: drawn.window.after + 96 }}
                onFocus={drawn.onFocus}
              >
                {cards.slice(drawn.window.start, drawn.window.end).map((item, index) => (
                  <PullRequestCard
                    key={item.id}
                    position={drawn.window.start + index + 1}
                    setSize={cards.length}
                    isAiActive={isAiActive && pausedBy === undefined}
                    canExpand={features.pullRequestDetail}
                    highlighted={highlighted === item.id}
                    item={item}
                    aiCard={aiCards.get(item.id)}
                    onExpand={expand}
                  />
                ))}
              </div>
            )}
          </section>
        </>
      )}
      {expanded && features.pullRequestDetail ? (
        <PullRequestDetailDialog
          pullRequestId={expanded.pullRequestId}
          item={itemsById.get(expanded.pullRequestId)}
          returnFocusTo={expanded.opener}
          onClose={() => setExpanded(undefined)}
        />
      ) : null}
    </div>
  );
}
