// The panel's observers: the stored reviews and the diff.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { queryKeys } from "../../../hooks/query-keys";
import { aiReviewsQuery, pullRequestDiffQuery } from "../../../hooks/queries";
import type { BoardScope } from "../../../turn/types";
import type { ReviewRun } from "./review-types";

export function useAiReviewsQuery(pullRequestId: string, scope: BoardScope, scopeKey: string) {
  return useQuery(aiReviewsQuery(pullRequestId, scope, scopeKey));
}

export function usePullRequestDiffQuery(pullRequestId: string, scope: BoardScope, scopeKey: string) {
  return useQuery(pullRequestDiffQuery(pullRequestId, scope, scopeKey));
}

/** A finished run becomes the cached newest one, then the list reloads. */
export function useStoreFinishedRun(pullRequestId: string, scopeKey: string) {
  const queryClient = useQueryClient();
  return (run: ReviewRun) => {
    const key = queryKeys.aiReviewsInScope(pullRequestId, scopeKey);
    queryClient.setQueryData(key, [run]);
    void queryClient.invalidateQueries({ queryKey: key });
  };
}
