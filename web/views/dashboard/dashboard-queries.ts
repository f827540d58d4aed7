// The dashboard's own query-cache entries: AI settings, the insights visit and
// the AI dashboard answer. The board items and the sync status have their hooks
// in the turn model and the scheduler.
import { queryOptions, useQuery } from "@tanstack/react-query";
import { dataLayer } from "../../data-layer/wrappers";
import { queryKeys } from "../../hooks/query-keys";
import { isAiActive } from "../../ai/settings";
import type { AiDashboardAnswer } from "./ai-types";

export const aiSettingsQuery = () =>
  queryOptions({
    queryKey: queryKeys.aiSettings(),
    queryFn: () => dataLayer.getDesktopAiSettings(),
    retry: false,
  });

export function useAiSettings() {
  const query = useQuery(aiSettingsQuery());
  return {
    isLoading: query.isLoading, // A failed or absent answer counts as off.
    isAiActive: isAiActive(query.data),
  };
}

// Never stale: the visit is recorded once per page load.
export const insightsVisitQuery = () =>
  queryOptions({
    queryKey: queryKeys.insightsVisit(),
    queryFn: () => dataLayer.visitDesktopInsights(),
    staleTime: Number.POSITIVE_INFINITY,
  });

export function useInsightsVisit() {
  return useQuery(insightsVisitQuery()).data;
}

export function useAiDashboard(dashboardInput: unknown, dashboardInputJson: string, enabled: boolean) {
  return useQuery({
    queryKey: queryKeys.aiDashboard(dashboardInputJson),
    queryFn: async () =>
      ((await dataLayer.getDesktopAiDashboard(dashboardInput as never)) ?? null) as AiDashboardAnswer | null,
    enabled,
    retry: false,
  });
}
