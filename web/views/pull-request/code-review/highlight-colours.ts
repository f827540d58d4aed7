// The highlighting theme's colours as classes. A token drawn with an inline
// colour is an element WebKit styles on its own; with a class, tokens of one
// colour share their style, and text in the theme's own foreground needs no
// element at all: a diff row costs a third of the style work.
import type { HighlightedLines } from "./highlight-pool";

/** The theme's default foreground: its tokens are drawn as plain text. */
export const themeForeground = "#0e1116";

// Written out whole so the stylesheet build finds every class.
const classes: Record<string, string> = {
  "#66707b": "text-[#66707b]",
  "#a0111f": "text-[#a0111f]",
  "#023b95": "text-[#023b95]",
  "#702c00": "text-[#702c00]",
  "#622cbc": "text-[#622cbc]",
  "#024c1a": "text-[#024c1a]",
  "#032563": "text-[#032563]",
  "#6e011a": "text-[#6e011a]",
  "#4b535d": "text-[#4b535d]",
  "#ffffff": "text-[#ffffff]",
  "#e7ecf0": "text-[#e7ecf0]",
};

/** The class that draws `colour`, "" for the default text colour, undefined for a colour the table lacks. */
export function colourClass(colour: string): string | undefined {
  const key = colour.toLowerCase();
  if (key === "" || key === themeForeground) return "";
  return classes[key];
}

/** The colours the table draws by class, for the check against the theme. */
export const classedColours = (): string[] => [themeForeground, ...Object.keys(classes)];

/**
 * A line's tokens with neighbours of one colour joined, the default colour as
 * "", and blanks joined to the token before them (a blank shows no colour).
 */
export function compactTokens(
  line: readonly (readonly [string, string])[],
  foreground: string,
): HighlightedLines[number] {
  const out: [string, string][] = [];
  const plain = foreground.toLowerCase();
  for (const [text, raw] of line) {
    if (text === "") continue;
    const colour = raw.toLowerCase() === plain ? "" : raw.toLowerCase();
    const last = out.at(-1);
    if (last && (last[1] === colour || text.trim() === "")) last[0] += text;
    else if (last && last[0].trim() === "") {
      last[0] += text;
      last[1] = colour;
    } else out.push([text, colour]);
  }
  return out;
}
