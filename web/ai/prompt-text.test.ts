import { describe, expect, it } from "vitest";
import { cutToCodeUnits } from "./prompt-text";

describe("cutToCodeUnits", () => {
  it.each([
    ["a short text stays whole", "abc", 5, "abc"],
    ["a plain cut", "abcdef", 3, "abc"],
    ["a cut inside a pair moves back one", "ab😀cd", 3, "ab"],
    ["a cut after a whole pair stays", "ab😀cd", 4, "ab😀"],
    ["a cut before a pair stays", "ab😀cd", 2, "ab"],
    ["a lone high surrogate at the cut is not a pair", "ab\ud83dxy", 3, "ab\ud83d"],
    ["zero", "😀", 0, ""],
    ["the whole text when the limit is its length", "a😀", 3, "a😀"],
  ])("%s", (_name, text, limit, expected) => {
    expect(cutToCodeUnits(text, limit)).toBe(expected);
  });
});
