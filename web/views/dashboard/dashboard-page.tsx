// The route "/": the board with its header, filter, AI sections and cards.
import { useQuery } from "@tanstack/react-query";
import { BoardChat } from "../chat";
import { useEffect, useState } from "react";
import { githubSettingsQuery, onboardingStateQuery } from "../../hooks/queries";
import { failureSentence } from "../../edge/errors";
import { syncStatusLabel, useRetryNotice, useSyncStatus } from "../../hooks/sync";
import { useExperimentalFeatures } from "../../client-state/experimental-features";
import { formatRelativeAge } from "../../turn/inbox";
import { useBoardItems } from "../../hooks/use-board-items";
import { DashboardBoard } from "./dashboard-board";
import { usernameMismatch } from "../kit/username-mismatch";
import { useAiSettings, useInsightsVisit } from "./dashboard-queries";

export const boardLoadFallbackText = "Could not load your board.";

const noItems: readonly never[] = [];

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
  const onboarding = useQuery(onboardingStateQuery());
  const ai = useAiSettings();
  const visit = useInsightsVisit();
  const board = useBoardItems();
  const features = useExperimentalFeatures();
  const now = useMinuteClock();
  const retryNotice = useRetryNotice(sync.isSyncing);

  const syncLabel = syncStatusLabel({
    isSyncing: sync.isSyncing,
    lastSyncedAt: sync.lastSyncedAt,
    notRefreshed: sync.partial?.notRefreshed,
    retryNotice,
    tokenConfigured: github.data?.tokenConfigured === true,
    isStatusLoading: sync.isStatusLoading || github.isLoading,
    lastFailed: sync.lastFailure !== undefined,
    now: new Date(now),
  });
  const sinceVisitLabel = visit?.previousVisitAt ? formatRelativeAge(visit.previousVisitAt, now) : undefined;

  // A failed board read keeps the header and the filter form: the sync and a
  // changed filter are the ways out. The frame's own error line, when its
  // queries failed too, already says it with its Retry.
  const failed = board.error !== undefined && !board.items;
  const frameFailed = github.isError || onboarding.isError;
  let body;
  if (!failed && (ai.isLoading || !board.items)) {
    body = (
      <div aria-busy="true" aria-label="Loading the dashboard" className="h-32 animate-pulse rounded-xl bg-muted" />
    );
  } else {
    body = (
      <DashboardBoard
        isAiActive={ai.isAiActive}
        features={features}
        items={board.items ?? noItems}
        isLimited={board.isLimited}
        searchCut={board.searchCut}
        loadError={
          failed && !frameFailed
            ? { message: failureSentence(board.error, boardLoadFallbackText), retry: board.retry }
            : undefined
        }
        sinceVisitLabel={sinceVisitLabel}
        syncLabel={syncLabel}
        isSyncing={sync.isSyncing}
        onSyncNow={sync.syncNow}
        onApplyQuery={sync.syncQuery}
        turnInferenceError={board.turnInferenceError}
        usernameMismatch={usernameMismatch(github.data)}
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
