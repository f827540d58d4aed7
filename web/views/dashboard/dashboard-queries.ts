// The dashboard's own query-cache entries: AI settings, the insights visit and
// the AI dashboard answer. The board items and the sync status have their hooks
// in the turn model and the scheduler.
import { queryOptions, useQuery } from "@tanstack/react-query";
import { getDesktopAiDashboard, getDesktopAiSettings, visitDesktopInsights } from "../../frame/data-layer/wrappers";
import { queryKeys } from "../../frame/query-keys";
import type { AiDashboardAnswer } from "./ai-types";

interface AiSettingsLike {
  enabled?: unknown;
  provider?: unknown;
  apiKeyConfigured?: unknown;
}

/** Enabled, and the Codex agent or an OpenRouter key; no answer counts as off. */
export function isAiActiveSettings(settings: unknown): boolean {
  const value = settings as AiSettingsLike | null | undefined;
  if (!value || value.enabled !== true) return false;
  return value.provider === "codex" || value.apiKeyConfigured === true;
}

export const aiSettingsQuery = () =>
  queryOptions({
    queryKey: queryKeys.aiSettings(),
    queryFn: () => getDesktopAiSettings() as Promise<unknown>,
    retry: false,
  });

export function useAiSettings() {
  const query = useQuery(aiSettingsQuery());
  return { isLoading: query.isLoading, isAiActive: isAiActiveSettings(query.data) };
}

// Never stale: the visit is recorded once per page load.
export const insightsVisitQuery = () =>
  queryOptions({
    queryKey: queryKeys.insightsVisit(),
    queryFn: () => visitDesktopInsights(),
    staleTime: Number.POSITIVE_INFINITY,
  });

export function useInsightsVisit() {
  return useQuery(insightsVisitQuery()).data;
}

export function useAiDashboard(dashboardInput: unknown, dashboardInputJson: string, enabled: boolean) {
  return useQuery({
    queryKey: queryKeys.aiDashboard(dashboardInputJson),
    queryFn: async () => ((await getDesktopAiDashboard(dashboardInput as never)) ?? null) as AiDashboardAnswer | null,
    enabled,
    retry: false,
  });
}
