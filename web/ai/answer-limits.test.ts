import { describe, expect, it } from "vitest";
import { normalizeReview } from "../review/prompt";
import { normalizePrBrief } from "./brief/normalize";
import { normalizeDashboardResponse } from "./dashboard/normalize";
import { maxAnswerTextUnits } from "./text";

// A runaway model answer: one field of twenty million characters.
const huge = "x".repeat(20_000_000);
const cut = `${"x".repeat(maxAnswerTextUnits)}…`;

describe("a model answer's texts", () => {
  it.each([
    [
      "a dashboard card",
      () =>
        normalizeDashboardResponse(
          {
            startHere: { headline: huge, entries: [] },
            whatMoved: { entries: [] },
            cards: [
              { pullRequestId: "pr-1", summary: huge, sinceYouLooked: "s", nextAction: "n", machineSummary: "m" },
            ],
          },
          ["pr-1"],
        ),
      (content: ReturnType<typeof normalizeDashboardResponse>) => [
        content.startHere.headline,
        content.cards[0]!.summary,
      ],
    ],
    [
      "a brief",
      () => normalizePrBrief({ yourMove: huge, whatThisDoes: { overview: huge } }, []),
      (content: ReturnType<typeof normalizePrBrief>) => [content.yourMove, content.whatThisDoes.overview],
    ],
    [
      "a code review",
      () =>
        normalizeReview({ overallExplanation: huge, findings: [{ title: "t", body: huge, location: null }] }, [
          { path: "a.ts" },
        ]),
      (content: ReturnType<typeof normalizeReview>) => [content.overallExplanation, content.findings[0]!.body],
    ],
  ] as const)("are cut at a stated length in %s", (_name, normalise, texts) => {
    const content = normalise();
    expect((texts as (value: unknown) => string[])(content)).toEqual([cut, cut]);
    expect(JSON.stringify(content).length).toBeLessThan(4 * maxAnswerTextUnits);
  });
});
