import { describe, expect, it } from "vitest";
import theme from "shiki/themes/github-light-high-contrast.mjs";
import { classedColours, colourClass, compactTokens, themeForeground } from "./highlight-colours";

describe("the highlighting colours", () => {
  it("draws every colour of the theme by a class, its own foreground as plain text", () => {
    const foregrounds = new Set(
      (theme.tokenColors ?? []).flatMap((rule) => {
        const colour = (rule.settings as { foreground?: string } | undefined)?.foreground;
        return colour ? [colour.toLowerCase()] : [];
      }),
    );
    expect(theme.colors?.["editor.foreground"]?.toLowerCase()).toBe(themeForeground);
    expect([...foregrounds].filter((colour) => !classedColours().includes(colour))).toEqual([]);
    expect(colourClass("#A0111F")).toBe("text-[#a0111f]");
    expect(colourClass(themeForeground)).toBe("");
    expect(colourClass("")).toBe("");
    expect(colourClass("#123456")).toBeUndefined();
  });

  it.each([
    {
      name: "neighbours of one colour join, the foreground becomes plain",
      line: [
        ["const", "#A0111F"],
        [" ", "#0E1116"],
        ["x", "#0E1116"],
        [" = ", "#0E1116"],
        ["1", "#023B95"],
      ],
      out: [
        ["const ", "#a0111f"],
        ["x = ", ""],
        ["1", "#023b95"],
      ],
    },
    {
      name: "a blank takes the colour before it, a leading blank the one after",
      line: [
        ["  ", "#0E1116"],
        ["return", "#A0111F"],
        [" ", "#0E1116"],
        ["true", "#023B95"],
        [";", "#0E1116"],
      ],
      out: [
        ["  return ", "#a0111f"],
        ["true", "#023b95"],
        [";", ""],
      ],
    },
    {
      name: "empty tokens vanish",
      line: [
        ["", "#A0111F"],
        ["a", ""],
      ],
      out: [["a", ""]],
    },
    { name: "an empty line stays empty", line: [], out: [] },
  ] as const)("$name", ({ line, out }) => {
    const compacted = compactTokens(line, "#0E1116");
    expect(compacted).toEqual(out);
    expect(compacted.map(([text]) => text).join("")).toBe(line.map(([text]) => text).join(""));
  });
});
