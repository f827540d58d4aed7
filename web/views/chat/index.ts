export { BoardChatLauncher, type BoardChatLauncherProps } from "./board-chat-launcher";
