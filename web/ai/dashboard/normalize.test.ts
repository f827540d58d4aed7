import { describe, expect, it } from "vitest";
import { normalizeDashboardResponse } from "./normalize";

const known = ["a", "b", "c"];
const card = (id: string, overrides: Record<string, unknown> = {}) => ({
  pullRequestId: id,
  summary: " Summary ",
  sinceYouLooked: "Since",
  nextAction: "Next",
  machineSummary: "Machine",
  ...overrides,
});
const answer = (overrides: Record<string, unknown> = {}) => ({
  startHere: { headline: " Start with a. ", entries: [] },
  whatMoved: { entries: [] },
  cards: [],
  ...overrides,
});

describe("normalizeDashboardResponse", () => {
  it.each([
    ["null", null],
    ["a text", "hello"],
    ["no startHere", { cards: [] }],
    ["a blank headline", { startHere: { headline: "   " } }],
    ["a headline that is not a text", { startHere: { headline: 5 } }],
  ])("fails on %s with the headline sentence", (_name, value) => {
    expect(() => normalizeDashboardResponse(value, known)).toThrow(
      "The model's answer left out the Start here headline, so the dashboard was not updated. Try again, or pick another model in Settings.",
    );
  });

  it("keeps agenda entries with known, untaken ids and a why; repairs kinds; stops at six", () => {
    const content = normalizeDashboardResponse(
      answer({
        startHere: {
          headline: "h",
          remainder: "  ",
          extra: true,
          entries: [
            { pullRequestId: " a ", kind: "first_pass", why: " Why a " },
            { pullRequestId: "a", kind: "first_pass", why: "again" },
            { pullRequestId: "zzz", kind: "first_pass", why: "unknown" },
            { pullRequestId: "b", kind: "First_Pass", why: "case" },
            { pullRequestId: "c", kind: "nudge_author", why: "" },
            null,
            { pullRequestId: "c", why: "no kind", note: "extra" },
          ],
        },
      }),
      known,
    );
    expect(content.startHere).toEqual({
      headline: "h",
      entries: [
        { pullRequestId: "a", kind: "first_pass", why: "Why a" },
        { pullRequestId: "b", kind: "judgment_call", why: "case" },
        { pullRequestId: "c", kind: "judgment_call", why: "no kind" },
      ],
    });
    const many = Array.from({ length: 8 }, (_, index) => ({
      pullRequestId: `p${index}`,
      kind: "first_pass",
      why: "w",
    }));
    const ids = many.map((entry) => entry.pullRequestId);
    expect(
      normalizeDashboardResponse(answer({ startHere: { headline: "h", entries: many, remainder: " rest " } }), ids)
        .startHere,
    ).toMatchObject({
      entries: many.slice(0, 6).map((entry) => ({ pullRequestId: entry.pullRequestId })),
      remainder: "rest",
    });
  });

  it("drops What moved entries already on the agenda, repeated, unknown or with a blank field", () => {
    const content = normalizeDashboardResponse(
      answer({
        startHere: { headline: "h", entries: [{ pullRequestId: "a", kind: "first_pass", why: "w" }] },
        whatMoved: {
          entries: [
            { pullRequestId: "a", actor: "bob", headline: "pushed", consequence: "c" },
            { pullRequestId: "b", actor: "bob", headline: "pushed", consequence: " " },
            { pullRequestId: "b", actor: " bob ", headline: "pushed to", consequence: "Back to you" },
            { pullRequestId: "b", actor: "bob", headline: "again", consequence: "c" },
            { pullRequestId: "x", actor: "bob", headline: "pushed", consequence: "c" },
            { pullRequestId: "c", actor: 3, headline: "pushed", consequence: "c" },
          ],
        },
      }),
      known,
    );
    expect(content.whatMoved.entries).toEqual([
      { pullRequestId: "b", actor: "bob", headline: "pushed to", consequence: "Back to you" },
    ]);
  });

  it("keeps the first 18 valid cards; a card dropped for a blank field leaves its id free", () => {
    const ids = Array.from({ length: 20 }, (_, index) => `p${index}`);
    const content = normalizeDashboardResponse(
      answer({
        cards: [
          card("p0", { machineSummary: "" }),
          card("p0", { summary: "second" }),
          card("p0"),
          ...ids.slice(1).map((id) => card(id)),
        ],
      }),
      ids,
    );
    expect(content.cards).toHaveLength(18);
    expect(content.cards[0]).toEqual({
      pullRequestId: "p0",
      summary: "second",
      sinceYouLooked: "Since",
      nextAction: "Next",
      machineSummary: "Machine",
    });
    expect(content.cards.at(-1)!.pullRequestId).toBe("p17");
  });

  it("drops cards with unknown ids, wrong types or blank machine summaries, and extra keys of the answer", () => {
    const content = normalizeDashboardResponse(
      answer({
        cards: [card("x"), card("a", { nextAction: 4 }), card("b", { machineSummary: "  " }), card("c", { extra: 1 })],
        more: 1,
      }),
      known,
    );
    expect(Object.keys(content)).toEqual(["startHere", "whatMoved", "cards"]);
    expect(content.cards).toEqual([
      {
        pullRequestId: "c",
        summary: "Summary",
        sinceYouLooked: "Since",
        nextAction: "Next",
        machineSummary: "Machine",
      },
    ]);
  });

  it("accepts an answer with no usable entry as a shorter result", () => {
    expect(normalizeDashboardResponse({ startHere: { headline: "h" }, whatMoved: 3, cards: "none" }, known)).toEqual({
      startHere: { headline: "h", entries: [] },
      whatMoved: { entries: [] },
      cards: [],
    });
  });
});
