// The detail view's resources in the query cache: the pull request, the
// thresholds and AI settings it reads, and the notes with their save.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { dataLayer } from "../../data-layer/wrappers";
import { queryKeys } from "../../hooks/query-keys";
import type { AiSettings } from "../../ai/settings";
import { boardScope } from "../../turn/board-filter";
import type { Actor, AttentionThresholds, BoardScope, InboxItem } from "../../turn/types";

export interface PullRequestDetail {
  viewer: Actor;
  actors: Actor[];
  item: InboxItem;
}

export function pullRequestQueryOptions(pullRequestId: string, filter: string) {
  return {
    queryKey: queryKeys.pullRequest(pullRequestId, filter),
    queryFn: () => dataLayer.getDesktopPullRequest(pullRequestId, boardScope(filter)) as Promise<PullRequestDetail>,
  };
}

export function usePullRequestQuery(pullRequestId: string, filter: string) {
  return useQuery(pullRequestQueryOptions(pullRequestId, filter));
}

export function useAttentionSettingsQuery() {
  return useQuery({
    queryKey: queryKeys.attentionSettings(),
    queryFn: () => dataLayer.getDesktopAttentionSettings() as Promise<AttentionThresholds>,
  });
}

export function useAiSettingsQuery() {
  return useQuery({
    queryKey: queryKeys.aiSettings(),
    queryFn: () => dataLayer.getDesktopAiSettings() as Promise<AiSettings>,
  });
}

export function usePullRequestNotesQuery(pullRequestId: string, filter: string) {
  return useQuery({
    queryKey: queryKeys.pullRequestNotes(pullRequestId, filter),
    queryFn: () =>
      dataLayer.getDesktopPullRequestNotes(pullRequestId, boardScope(filter)) as Promise<{ notes: string }>,
  });
}

/** The answer replaces the cached notes, so the editor shows what was stored. */
export function useSaveNotesMutation(pullRequestId: string, filter: string, scope: BoardScope = boardScope(filter)) {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: (notes: string) =>
      dataLayer.saveDesktopPullRequestNotes(pullRequestId, notes, scope) as Promise<{ notes: string }>,
    onSuccess: (answer) => queryClient.setQueryData(queryKeys.pullRequestNotes(pullRequestId, filter), answer),
  });
}
