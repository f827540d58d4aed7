export { BoardChatLauncher, type BoardChatLauncherProps } from "./board-chat-launcher";
export { BoardChat } from "./board-chat-mount";
