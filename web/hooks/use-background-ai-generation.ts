// The page's one background AI loop: after each sync with credentials, when AI
// turns active, or when briefs are switched on, it refreshes the dashboard and
// the stale briefs of the current board. Mounted once by the root layout.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect, useMemo, useRef } from "react";
import { dataLayer } from "../data-layer/wrappers";
import { queryKeys } from "./query-keys";
import { aiSettingsQuery } from "./queries";
import { addSyncListener } from "./sync/sync-listeners";
import { useBoardFilter } from "../client-state/board-filter";
import { useExperimentalFeatures } from "../client-state/experimental-features";
import {
  createBackgroundAiLoop,
  isFatalAiError,
  publishBackgroundAiProgress,
  registerHardRegenerate,
} from "../ai/background";
import { isAiActive } from "../ai/settings";
import { useBoardDashboardInput } from "./use-board-dashboard-input";

const noOpenReviewsMessage = "There are no open reviews to brief right now.";
const nothingStale = { dashboardStale: false, stalePrBriefIds: [] as string[] };

export function useBackgroundAiGeneration(): void {
  const queryClient = useQueryClient();
  const filter = useBoardFilter();
  const briefsEnabled = useExperimentalFeatures().pullRequestDetail;
  const settings = useQuery(aiSettingsQuery());
  const aiActive = isAiActive(settings.data);
  const input = useBoardDashboardInput({ currentBoardOnly: true });

  // The loop's callbacks and the firing check read the latest values.
  const latest = useRef({ input, briefsEnabled, aiActive, filter });
  latest.current = { input, briefsEnabled, aiActive, filter };
  const pending = useRef(false);

  const loop = useMemo(
    () =>
      createBackgroundAiLoop({
        getFreshness: async () => {
          const current = latest.current.input;
          // An empty board is a working state: there is nothing to write.
          return current && current.items.length > 0 ? dataLayer.getDesktopAiFreshness(current) : nothingStale;
        },
        generateDashboard: async ({ force }) => {
          const current = latest.current.input;
          if (!current || current.items.length === 0) return;
          await dataLayer.generateDesktopAiDashboard(current, { force });
          await Promise.all([
            queryClient.invalidateQueries({ queryKey: queryKeys.aiDashboardFamily() }),
            queryClient.invalidateQueries({ queryKey: queryKeys.aiTurnVerdictsFamily() }),
          ]);
        },
        generateBrief: async (pullRequestId) => {
          await dataLayer.generateDesktopAiPrBrief(pullRequestId);
          await queryClient.invalidateQueries({ queryKey: queryKeys.aiPrBriefsOf(pullRequestId) });
        },
        areBriefsEnabled: () => latest.current.briefsEnabled,
        getOrderedBoardIds: () => latest.current.input?.items.map((item) => item.id) ?? [],
        onProgress: publishBackgroundAiProgress,
        isFatalError: isFatalAiError,
      }),
    [queryClient],
  );

  const fireWhenReady = useRef(() => {});
  fireWhenReady.current = () => {
    const now = latest.current;
    if (!pending.current || !now.aiActive || now.filter === "" || !now.input || now.input.items.length === 0) return;
    pending.current = false;
    void loop.trigger();
  };

  useEffect(
    () =>
      addSyncListener(() => {
        pending.current = true;
        fireWhenReady.current();
      }),
    [],
  );

  // AI turning active counts only after a first answer of the settings.
  const lastActive = useRef<boolean | undefined>(undefined);
  useEffect(() => {
    if (settings.data === undefined) return;
    if (lastActive.current === false && aiActive) pending.current = true;
    lastActive.current = aiActive;
  }, [settings.data, aiActive]);

  const lastBriefsEnabled = useRef(briefsEnabled);
  useEffect(() => {
    if (!lastBriefsEnabled.current && briefsEnabled) pending.current = true;
    lastBriefsEnabled.current = briefsEnabled;
  }, [briefsEnabled]);

  // Runs after the effects above have set the flag for this render's changes.
  useEffect(() => fireWhenReady.current());

  useEffect(
    () =>
      registerHardRegenerate(() => {
        const current = latest.current.input;
        if (!current || current.items.length === 0) throw new Error(noOpenReviewsMessage);
        void loop.trigger({ forceDashboard: true, includeBriefs: false });
      }),
    [loop],
  );
}
