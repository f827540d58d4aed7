// The pull request's AI brief in the query cache: read while AI is active,
// replaced by each generation.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { dataLayer } from "../../data-layer/wrappers";
import { queryKeys } from "../../hooks/query-keys";
import { aiPrBriefQuery } from "../../hooks/queries";
import type { BoardScope } from "../../turn/types";

export type SinceYouLookedKind = "commit" | "comment" | "review" | "thread" | "check" | "other";

export interface PrBriefContent {
  yourMove: string;
  whatThisDoes: { overview: string };
  conversation: { overview?: string; threads: { file: string; note: string }[] };
  sinceYouLooked: { kind: SinceYouLookedKind; text: string; detail?: string }[];
}

export interface PrBriefResult {
  content: PrBriefContent;
  generatedAt: string;
  model: string;
  isStale: boolean;
}

export function usePrBriefQuery(pullRequestId: string, filter: string, scope: BoardScope, aiActive: boolean) {
  return useQuery({ ...aiPrBriefQuery(pullRequestId, filter, scope), enabled: aiActive });
}

export function useGeneratePrBriefMutation(pullRequestId: string, filter: string, scope: BoardScope) {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: () => dataLayer.generateDesktopAiPrBrief(pullRequestId, scope),
    onSuccess: (brief) => queryClient.setQueryData(queryKeys.aiPrBrief(pullRequestId, filter), brief),
  });
}
