// The settings page's writes: each card's mutation, which puts the stored answer
// in the cache its query (in hooks/queries.ts) reads.
import { useMutation, useQueryClient } from "@tanstack/react-query";
import type { AiSettings, AiSettingsInput, ReviewSettings } from "../../ai/settings";
import { dataLayer } from "../../data-layer/wrappers";
import { queryKeys } from "../../hooks/query-keys";
import { failureSentence } from "../../edge/errors";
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

/** Turning Codex on failed because the agent does not run here; nothing was saved. */
export class CodexCheckError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "CodexCheckError";
  }
}

const codexCheckFallback = "Could not run the Codex CLI.";

export function useSaveAiSettings() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: async (input: AiSettingsInput): Promise<AiSettings> => {
      // AI on with an agent that cannot run would only pause the background
      // updates later; the user hears it here, where it can be mended.
      if (input.enabled && input.provider === "codex") {
        try {
          await dataLayer.checkDesktopCodexAgent();
        } catch (error) {
          throw new CodexCheckError(failureSentence(error, codexCheckFallback));
        }
      }
      return dataLayer.saveDesktopAiSettings(input);
    },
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
