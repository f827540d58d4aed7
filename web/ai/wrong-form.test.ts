// An answer in the wrong form says what the user can do about it.
import { describe, expect, it } from "vitest";
import { missingOverviewMessage, missingYourMoveMessage } from "./brief";
import { missingHeadlineMessage } from "./dashboard";
import { missingReviewSummaryMessage } from "../review/prompt";

describe("the sentences of an answer in the wrong form", () => {
  it.each([
    ["the review summary", missingReviewSummaryMessage],
    ["the brief's your-move narrative", missingYourMoveMessage],
    ["the brief's change overview", missingOverviewMessage],
    ["the dashboard's headline", missingHeadlineMessage],
  ])("for %s end with what to do", (_name, sentence) => {
    expect(sentence).toMatch(/^The model('s answer| response) .+\. Try again, or pick another model in Settings\.$/);
  });
});
