// The chat's own sentences, shared by the operations and the panel without
// pulling the operations into the page's first chunk.
export const emptyQuestionMessage = "Type a question to ask about your board.";
export const emptyAnswerMessage = "The model returned an empty answer. Try again.";
