// Text pieces every prompt shares. Lengths count UTF-16 code units, the unit of
// the page's strings; a cut never splits a surrogate pair (it stops one unit
// early instead), so a prompt never carries half a character.

import { isRecord } from "../edge/values";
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

/**
 * Every line end a reader (or a model) may take for one: CR LF, LF, CR, VT,
 * FF, NEL and the Unicode line and paragraph separators.
 */
// eslint-disable-next-line no-control-regex -- VT and FF are line ends here
export const lineEnds = /\r\n|[\n\r\u000b\u000c\u0085\u2028\u2029]/;

/** The text with every line after its first indented, so none starts at column 0. */
export function indentContinuationLines(text: string, prefix = "  "): string {
  const [head = "", ...rest] = text.split(lineEnds);
  return [head, ...rest.map((line) => prefix + line)].join("\n");
}

/** A trimmed text, or "" for anything that is not a text. */
export function trimmedText(value: unknown): string {
  return typeof value === "string" ? value.trim() : "";
}

/**
 * The longest text one field of a model's answer keeps, far above anything a
 * prompt asks for: a runaway answer is cut before it is stored or drawn.
 */
export const maxAnswerTextUnits = 8000;

/** The value with every text in it (in lists and objects too) cut to `maxAnswerTextUnits` and "…". */
export function cutAnswerTexts<T>(value: T): T {
  if (typeof value === "string") {
    return (value.length > maxAnswerTextUnits ? `${cutToCodeUnits(value, maxAnswerTextUnits)}…` : value) as T;
  }
  if (Array.isArray(value)) return value.map((item: unknown) => cutAnswerTexts(item)) as T;
  if (isRecord(value)) {
    return Object.fromEntries(Object.entries(value).map(([key, item]) => [key, cutAnswerTexts(item)])) as T;
  }
  return value;
}
