// The board chat: its prompt and its operations.
export { buildBoardChatPrompt, renderBoardForChat } from "./prompt";
export {
  chatThreadTitle,
  createChatOperations,
  type ChatEnvironment,
  type ChatMessage,
  type ChatOperations,
  type ChatSendInput,
  type ChatSendResult,
  type ChatThread,
} from "./operations";
export { cutChatMessage, emptyAnswerMessage, emptyQuestionMessage, shortenedReplyMark } from "./messages";
