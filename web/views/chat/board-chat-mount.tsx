// The board chat's launcher where the board is shown: only while AI is active
// and the experimental flag boardChat is on.
import { useQuery } from "@tanstack/react-query";
import { isAiActive } from "../../ai/settings";
import { useBoardDashboardInput } from "../../hooks/use-board-dashboard-input";
import { dataLayer } from "../../data-layer/wrappers";
import { queryKeys } from "../../hooks/query-keys";
import { useBoardFilter } from "../../turn/board-filter";
import { useExperimentalFeatures } from "../../turn/experimental-features";
import { BoardChatLauncher } from "./board-chat-launcher";

export function BoardChat() {
  const boardChat = useExperimentalFeatures().boardChat;
  const settings = useQuery({ queryKey: queryKeys.aiSettings(), queryFn: () => dataLayer.getDesktopAiSettings() });
  const filter = useBoardFilter();
  const input = useBoardDashboardInput();
  if (!boardChat || !isAiActive(settings.data) || !input) return null;
  return <BoardChatLauncher boardFingerprint={filter} dashboardInput={input} />;
}
