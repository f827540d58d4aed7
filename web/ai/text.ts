// Text pieces every prompt shares. Lengths count UTF-16 code units, the unit of
// the page's strings; a cut never splits a surrogate pair (it stops one unit
// early instead), so a prompt never carries half a character.

import { cutToCodeUnits } from "./prompt-text";

/** A text longer than `limit` becomes its first `limit` units, a line feed and "(truncated)". */
export function cutWithMarker(text: string, limit: number): string {
  return text.length > limit ? `${cutToCodeUnits(text, limit)}\n(truncated)` : text;
}

/** Every line of the text with `prefix` in front (an empty text is one empty line). */
export function indentLines(text: string, prefix = "  "): string {
  return text
    .split("\n")
    .map((line) => prefix + line)
    .join("\n");
}

/** A trimmed text, or "" for anything that is not a text. */
export function trimmedText(value: unknown): string {
  return typeof value === "string" ? value.trim() : "";
}

export function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}
