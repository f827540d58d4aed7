// The sentence a card shows for a failure. Host calls reject with plain texts,
// which are shown as they are; an empty or non-text failure gets the card's own.
export function failureText(error: unknown, fallback: string): string {
  if (error instanceof Error) return error.message.trim() === "" ? fallback : error.message;
  if (typeof error === "string") return error.trim() === "" ? fallback : error;
  return fallback;
}
