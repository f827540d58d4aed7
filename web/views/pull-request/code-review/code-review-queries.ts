// The panel's resources in the query cache: the stored reviews and the diff.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { dataLayer } from "../../../data-layer/wrappers";
import { queryKeys } from "../../../hooks/query-keys";
import type { BoardScope } from "../../../turn/types";
import type { PullRequestDiff, ReviewRun } from "./review-types";

export function useAiReviewsQuery(pullRequestId: string, scope: BoardScope, scopeKey: string) {
  return useQuery({
    queryKey: queryKeys.aiReviewsInScope(pullRequestId, scopeKey),
    queryFn: () => dataLayer.listDesktopAiReviews(pullRequestId, scope) as Promise<ReviewRun[]>,
    refetchOnMount: "always",
  });
}

export function usePullRequestDiffQuery(pullRequestId: string, scope: BoardScope, scopeKey: string) {
  return useQuery({
    queryKey: queryKeys.pullRequestDiff(pullRequestId, scopeKey),
    queryFn: () => dataLayer.getDesktopPullRequestDiff(pullRequestId, scope) as Promise<PullRequestDiff>,
  });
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
