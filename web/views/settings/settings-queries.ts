// The settings page's writes: each card's mutation, which puts the stored answer
// in the cache its query (in hooks/queries.ts) reads.
import { useMutation, useQueryClient } from "@tanstack/react-query";
import type { AiSettings, AiSettingsInput, ReviewSettings } from "../../ai/settings";
import { dataLayer } from "../../data-layer/wrappers";
import { queryKeys } from "../../hooks/query-keys";
import { pageHost } from "../../edge/shell";
import type { SqliteBackup } from "../../store/settings";
import type { AttentionThresholds } from "../../turn";

export function useSaveAttentionSettings() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: (value: AttentionThresholds) => dataLayer.saveDesktopAttentionSettings(value),
    onSuccess: async (saved) => {
      queryClient.setQueryData(queryKeys.attentionSettings(), saved);
      // Urgency is worked out with the thresholds: the board first, then the detail views.
      await queryClient.invalidateQueries({ queryKey: queryKeys.reviewerInboxFamily() });
      await queryClient.invalidateQueries({ queryKey: queryKeys.pullRequestFamily() });
    },
  });
}

export function useSetAutostart() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: async (enabled: boolean) => {
      await pageHost.call(enabled ? "autostart:enable" : "autostart:disable");
      return enabled;
    },
    onSuccess: (enabled) => queryClient.setQueryData(queryKeys.autostartEnabled(), enabled),
  });
}

export function useSaveAiSettings() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: (input: AiSettingsInput): Promise<AiSettings> => dataLayer.saveDesktopAiSettings(input),
    onSuccess: async (saved) => {
      queryClient.setQueryData(queryKeys.aiSettings(), saved);
      await queryClient.invalidateQueries({ queryKey: queryKeys.aiSettings() });
    },
  });
}

export function useSaveReviewSettings() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: (value: ReviewSettings): Promise<ReviewSettings> => dataLayer.saveDesktopReviewSettings(value),
    onSuccess: async (saved) => {
      queryClient.setQueryData(queryKeys.reviewSettings(), saved);
      await queryClient.invalidateQueries({ queryKey: queryKeys.reviewSettings() });
    },
  });
}

export function useDeleteMirrors() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: (): Promise<unknown> => dataLayer.deleteDesktopMirrors(),
    onSuccess: () => queryClient.invalidateQueries({ queryKey: queryKeys.mirrorStatus() }),
  });
}

export function useCreateBackup() {
  return useMutation({ mutationFn: (): Promise<SqliteBackup> => dataLayer.createDesktopSqliteBackup() });
}
