import { useMutation, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { dataLayer } from "../../data-layer/wrappers";
import { queryKeys, syncMutationKey } from "../query-keys";
import type { SyncRequest, SyncResult } from "../../github/sync";
import { notifySyncListeners } from "./sync-listeners";

/** What a finished sync does: drop the stored data's caches after a sync that stored data, then tell the listeners. */
export async function afterSync(queryClient: QueryClient, result: SyncResult): Promise<void> {
  if (result.status === "no-credentials") return;
  if (result.status === "synced") {
    await Promise.all(
      [
        queryKeys.reviewerInboxFamily(),
        queryKeys.pullRequestFamily(),
        queryKeys.boardState(),
        queryKeys.syncStatus(),
        // A new head commit turns a stored review stale and changes the diff it sits on.
        queryKeys.aiReviewsFamily(),
        queryKeys.pullRequestDiffFamily(),
      ].map((queryKey) => queryClient.invalidateQueries({ queryKey })),
    );
  }
  notifySyncListeners(result);
}

export function useSyncMutation() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationKey: syncMutationKey,
    // Each caller's latest sync stays while the caller does; older ones go at
    // once rather than one record per sync for five minutes.
    gcTime: 0,
    mutationFn: (request: SyncRequest) => dataLayer.syncDesktopGithubData(request),
    onSuccess: (result) => afterSync(queryClient, result),
    // The failed run's row and sentence are what the views show of it.
    onError: () => queryClient.invalidateQueries({ queryKey: queryKeys.syncStatus() }),
  });
}
