// The detail view's observers: the pull request, the thresholds and AI settings
// it reads, and the notes with their save.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { dataLayer } from "../../data-layer/wrappers";
import { queryKeys } from "../../hooks/query-keys";
import { aiSettingsQuery, attentionSettingsQuery, pullRequestNotesQuery, pullRequestQuery } from "../../hooks/queries";
import { boardScope } from "../../client-state/board-filter";
import type { BoardScope } from "../../turn/types";

export function usePullRequestQuery(pullRequestId: string, filter: string) {
  return useQuery(pullRequestQuery(pullRequestId, filter));
}

export function useAttentionSettingsQuery() {
  return useQuery(attentionSettingsQuery());
}

export function useAiSettingsQuery() {
  return useQuery(aiSettingsQuery());
}

export function usePullRequestNotesQuery(pullRequestId: string, filter: string) {
  return useQuery(pullRequestNotesQuery(pullRequestId, filter));
}

/** The answer replaces the cached notes, so the editor shows what was stored. */
export function useSaveNotesMutation(pullRequestId: string, filter: string, scope: BoardScope = boardScope(filter)) {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: (notes: string) => dataLayer.saveDesktopPullRequestNotes(pullRequestId, notes, scope),
    onSuccess: (answer) => queryClient.setQueryData(queryKeys.pullRequestNotes(pullRequestId, filter), answer),
  });
}
