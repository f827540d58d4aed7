// The chat's own sentences, shared by the operations and the panel without
// pulling the operations into the page's first chunk.
import { cutToCodeUnits } from "../prompt-text";

export const emptyQuestionMessage = "Type a question to ask about your board.";
export const emptyAnswerMessage = "The model returned an empty answer. Try again.";

/**
 * The longest chat message kept, stored and drawn, far above any real answer:
 * a runaway reply of megabytes would stall the window at every opening.
 */
export const maxChatMessageUnits = 32_000;
export const shortenedReplyMark = "(reply shortened)";

/** The text, or its first `maxChatMessageUnits` units and the shortened mark when longer. */
export function cutChatMessage(text: string): string {
  return text.length > maxChatMessageUnits
    ? `${cutToCodeUnits(text, maxChatMessageUnits)}\n\n${shortenedReplyMark}`
    : text;
}
