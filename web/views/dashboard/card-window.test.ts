import { describe, expect, it } from "vitest";
import { cardTop, cardWindow } from "./card-window";

type CardWindowInput = Parameters<typeof cardWindow>[0];

// Ten cards of 100 px with 10 px gaps: card i spans [110 i, 110 i + 100].
const ten = Array.from({ length: 10 }, () => 100);
const input = (view: Partial<CardWindowInput>): CardWindowInput => ({
  heights: ten,
  gap: 10,
  viewTop: 0,
  viewBottom: 300,
  margin: 0,
  ...view,
});

describe("the cards drawn near the screen", () => {
  it.each([
    ["the top of the list", { viewTop: 0, viewBottom: 300 }, { start: 0, end: 3, before: 0, after: 770 }],
    ["a view between cards 4 and 6", { viewTop: 450, viewBottom: 650 }, { start: 4, end: 6, before: 440, after: 440 }],
    [
      "a margin of one card each side",
      { viewTop: 450, viewBottom: 650, margin: 110 },
      { start: 3, end: 7, before: 330, after: 330 },
    ],
    ["the end of the list", { viewTop: 900, viewBottom: 1200 }, { start: 8, end: 10, before: 880, after: 0 }],
    ["a list still below the view", { viewTop: -800, viewBottom: -500 }, { start: 0, end: 0, before: 0, after: 1100 }],
    ["a list scrolled past", { viewTop: 2000, viewBottom: 2300 }, { start: 10, end: 10, before: 1100, after: 0 }],
  ])("%s", (_, view, expected) => {
    expect(cardWindow(input(view))).toEqual(expected);
  });

  it("keeps the padding and the drawn cards summing to the whole list wherever the view is", () => {
    const mixed = [120, 80, 300, 90, 90, 200, 60, 150];
    const whole = mixed.reduce((a, b) => a + b, 0) + 10 * mixed.length;
    for (let viewTop = 0; viewTop < 1400; viewTop += 37) {
      const win = cardWindow({ heights: mixed, gap: 10, viewTop, viewBottom: viewTop + 250, margin: 100 });
      const drawn = mixed.slice(win.start, win.end).reduce((a, b) => a + b + 10, 0);
      expect(win.before + drawn + win.after).toBe(whole);
      expect(win.before).toBe(cardTop(mixed, 10, win.start));
    }
  });

  it.each([
    ["a focused card just below the drawn ones", { start: 4, end: 7 }, { start: 0, end: 7 }],
    ["a focused card just above them", { start: 0, end: 2 }, { start: 0, end: 3 }],
  ])("draws %s too", (_, keep, expected) => {
    expect(cardWindow(input({ keep }))).toMatchObject(expected);
  });

  it("lets go of a focused card far from the screen", () => {
    const long = Array.from({ length: 100 }, () => 100);
    expect(cardWindow(input({ heights: long, keep: { start: 60, end: 63 } }))).toMatchObject({ start: 0, end: 3 });
  });
});
