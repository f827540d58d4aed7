import { describe, expect, it } from "vitest";
import { normalizeNotes } from "./notes";

describe("normalizeNotes", () => {
  it.each([
    ["  first line\r\nsecond\rthird  ", "  first line\nsecond\nthird  "],
    ["\r\n\r\nkeep blank lines\n\n", "\n\nkeep blank lines\n\n"],
    ["one\r\r\ntwo", "one\n\ntwo"],
    ["   ", null],
    ["\r\n\t ", null],
    ["", null],
    [undefined, null],
    [null, null],
  ])("%j is stored as %j", (notes, stored) => {
    expect(normalizeNotes(notes)).toBe(stored);
  });
});
