// The board chat's launcher where the board is shown: only while AI is active
// and the experimental flag boardChat is on.
import { useQuery } from "@tanstack/react-query";
import { isAiActive } from "../../ai/settings";
import { useBoardDashboardInput } from "../../hooks/use-board-dashboard-input";
import { aiSettingsQuery } from "../../hooks/queries";
import { useBoardFilter } from "../../client-state/board-filter";
import { useExperimentalFeatures } from "../../client-state/experimental-features";
import { BoardChatLauncher } from "./board-chat-launcher";

export function BoardChat() {
  const boardChat = useExperimentalFeatures().boardChat;
  const settings = useQuery(aiSettingsQuery());
  const filter = useBoardFilter();
  const input = useBoardDashboardInput();
  if (!boardChat || !isAiActive(settings.data) || !input) return null;
  return <BoardChatLauncher boardFingerprint={filter} dashboardInput={input} />;
}
