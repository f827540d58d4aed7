// The route "/": the board with its header, filter, AI sections and cards.
import { useQuery } from "@tanstack/react-query";
import { BoardChat } from "../chat";
import { RotateCcw } from "lucide-react";
import { useEffect, useState } from "react";
import { githubSettingsQuery } from "../../frame/root-queries";
import { errorMessage } from "../../frame/root-layout";
import { syncStatusLabel, useSyncStatus } from "../../github/scheduler";
import { useExperimentalFeatures } from "../../turn/experimental-features";
import { formatRelativeAge } from "../../turn/inbox";
import { useBoardItems } from "../../turn/use-board-items";
import { Button } from "../kit";
import { DashboardBoard } from "./dashboard-board";
import { useAiSettings, useInsightsVisit } from "./dashboard-queries";

export const boardLoadFallbackText = "Could not load your board.";

// The sync label reads "synced 3m ago": it is redrawn as the minutes pass.
function useMinuteClock(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 30_000);
    return () => clearInterval(timer);
  }, []);
  return now;
}

export function DashboardPage() {
  const sync = useSyncStatus();
  const github = useQuery(githubSettingsQuery());
  const ai = useAiSettings();
  const visit = useInsightsVisit();
  const board = useBoardItems();
  const features = useExperimentalFeatures();
  const now = useMinuteClock();

  const syncLabel = syncStatusLabel({
    isSyncing: sync.isSyncing,
    lastSyncedAt: sync.lastSyncedAt,
    tokenConfigured: github.data?.tokenConfigured === true,
    isStatusLoading: sync.isStatusLoading || github.isLoading,
    now: new Date(now),
  });
  const sinceVisitLabel = visit?.previousVisitAt ? formatRelativeAge(visit.previousVisitAt, now) : undefined;

  let body;
  if (board.error !== undefined && !board.items) {
    body = (
      <div
        role="alert"
        className="flex flex-wrap items-center justify-between gap-3 rounded-xl border border-destructive/20 bg-destructive/5 px-5 py-4 text-sm text-destructive"
      >
        <span>{errorMessage(board.error, boardLoadFallbackText)}</span>
        <Button variant="outline" size="sm" onClick={board.retry}>
          <RotateCcw className="size-3.5" aria-hidden="true" />
          Retry
        </Button>
      </div>
    );
  } else if (ai.isLoading || !board.items) {
    body = (
      <div aria-busy="true" aria-label="Loading the dashboard" className="h-32 animate-pulse rounded-xl bg-muted" />
    );
  } else {
    body = (
      <DashboardBoard
        isAiActive={ai.isAiActive}
        features={features}
        items={board.items}
        isLimited={board.isLimited}
        sinceVisitLabel={sinceVisitLabel}
        syncLabel={syncLabel}
        isSyncing={sync.isSyncing}
        onSyncNow={sync.syncNow}
        onApplyQuery={sync.syncQuery}
      />
    );
  }
  return (
    <div className="mx-auto flex w-full max-w-[80rem] flex-col gap-5 p-6">
      {body}
      <BoardChat />
    </div>
  );
}
