// The dashboard's observers of its reads: AI settings, the insights visit and
// the AI dashboard answer. The board items and the sync status have their hooks
// in the turn model and the scheduler.
import { useQuery } from "@tanstack/react-query";
import { aiDashboardQuery, aiSettingsQuery, insightsVisitQuery } from "../../hooks/queries";
import { isAiActive } from "../../ai/settings";
import type { DashboardInput } from "../../ai/dashboard/types";

export function useAiSettings() {
  const query = useQuery(aiSettingsQuery());
  return {
    isLoading: query.isLoading, // A failed or absent answer counts as off.
    isAiActive: isAiActive(query.data),
  };
}

export function useInsightsVisit() {
  return useQuery(insightsVisitQuery()).data;
}

export function useAiDashboard(dashboardInput: DashboardInput, dashboardInputJson: string, enabled: boolean) {
  return useQuery({ ...aiDashboardQuery(dashboardInput, dashboardInputJson), enabled });
}
