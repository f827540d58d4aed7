// The board chat's query-cache entry: the stored thread of one board filter,
// reloaded at every opening of the panel, and the two writes on it.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import type { ChatThread } from "../../ai/chat";
import type { DashboardInput } from "../../ai/dashboard/types";
import { dataLayer } from "../../data-layer/wrappers";
import { queryKeys } from "../../hooks/query-keys";
import { chatThreadQuery } from "../../hooks/queries";

export function useChatThread(boardFingerprint: string) {
  return useQuery(chatThreadQuery(boardFingerprint));
}

export interface ChatQuestion {
  threadId: string;
  boardFingerprint: string;
  message: string;
  dashboardInput: DashboardInput;
}

export function useSendChatMessage() {
  return useMutation({ mutationFn: (question: ChatQuestion) => dataLayer.sendDesktopChatMessage(question) });
}

export function useClearChatThread(boardFingerprint: string) {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: () => dataLayer.clearDesktopChatThread(boardFingerprint),
    onSuccess: (empty: ChatThread) => queryClient.setQueryData(queryKeys.chatThread(boardFingerprint), empty),
  });
}
