import { describe, expect, it, vi } from "vitest";
import { buildDashboardInput } from "../../ai/dashboard";
import {
  cardFacts,
  cardsInOrder,
  collectLabelFilters,
  dashboardCardDomId,
  labelChipColors,
  matchesDashboardFilter,
} from "./board-view";
import { boardItem } from "./testing/board-items";

describe("label chip colours", () => {
  it.each([
    ["#0e8a16", { backgroundColor: "#0e8a16", borderColor: "#0e8a16", color: "#ffffff" }],
    ["fbca04", { backgroundColor: "#fbca04", borderColor: "#fbca04", color: "#24292f" }],
    ["FBCA04", { backgroundColor: "#FBCA04", borderColor: "#FBCA04", color: "#24292f" }],
    ["abc", undefined],
    ["##0e8a16", undefined],
    [undefined, undefined],
  ])("%s", (color, expected) => {
    expect(labelChipColors(color)).toEqual(expected);
  });
});

describe("dashboardCardDomId", () => {
  it("replaces every character outside letters, digits, _ and -", () => {
    expect(dashboardCardDomId("github:octo~app:12")).toBe("dashboard-pr-card-github-octo-app-12");
    expect(dashboardCardDomId("a-b~c")).toBe(dashboardCardDomId("a~b-c"));
  });
});

describe("the label options", () => {
  it("merge names by trimmed lower-cased key, first occurrence named, only the first four labels count", () => {
    const items = [
      boardItem(1, {
        labels: [{ name: "Docs", color: "0e8a16" }, { name: "a" }, { name: "b" }, { name: "c" }, { name: "fifth" }],
      }),
      boardItem(2, { labels: [{ name: " docs" }, { name: "docs" }, { name: "  " }] }),
    ];
    expect(collectLabelFilters(items).map(({ key, name, count }) => [key, name, count])).toEqual([
      ["docs", "Docs", 2],
      ["a", "a", 1],
      ["b", "b", 1],
      ["c", "c", 1],
    ]);
    expect(matchesDashboardFilter(items[0]!, "all", ["fifth"])).toBe(false);
    expect(matchesDashboardFilter(items[1]!, "all", ["docs"])).toBe(true);
  });
});

describe("label names in order", () => {
  // A collator that compares code points, as the page's does under LANG=C.
  it.each([
    ["the page's collator", undefined],
    ["a code-point collator", () => (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0)],
  ])("ignore letter case and accents with %s", async (_name, codePoints) => {
    if (codePoints) {
      const compare = codePoints();
      vi.spyOn(Intl, "Collator").mockImplementation(function () {
        return { compare } as unknown as Intl.Collator;
      });
      vi.resetModules();
    }
    const { compareLabelNames } = await import("./board-view");
    expect(["zeta", "Beta", "éclair", "alpha", "Delta"].sort(compareLabelNames)).toEqual([
      "alpha",
      "Beta",
      "Delta",
      "éclair",
      "zeta",
    ]);
    vi.restoreAllMocks();
  });
});

describe("the turn filters and counts", () => {
  const items = [
    boardItem(1, { waitingOn: "you" }),
    boardItem(2, { waitingOn: "author", waitingUrgency: "overdue" }),
    boardItem(3, { waitingOn: "none", workflowState: "stale" }),
    boardItem(4, { waitingOn: "you", state: "merged" }),
  ];
  it.each([
    ["all", [1, 2, 3, 4]],
    ["your-move", [1, 4]],
    ["waiting", [2]],
    ["stalled", [2, 3]],
  ] as const)("%s", (filter, numbers) => {
    expect(items.filter((item) => matchesDashboardFilter(item, filter, [])).map((item) => item.number)).toEqual(
      numbers,
    );
  });
  it("are counted over the open items only, as the filter bar shows them", () => {
    expect(buildDashboardInput(items).metrics).toMatchObject({
      openReviewCount: 3,
      yourMoveCount: 1,
      waitingOnAuthorCount: 1,
      stalledCount: 2,
    });
  });
  it("order cards newest first and keep the input order on equal times", () => {
    const same = "2024-05-05T00:00:00Z";
    const ordered = cardsInOrder(
      [
        boardItem(1, { updatedAtIso: same }),
        boardItem(2, { updatedAtIso: "2024-05-06T00:00:00Z" }),
        boardItem(3, { updatedAtIso: same }),
      ],
      "all",
      [],
    );
    expect(ordered.map((item) => item.number)).toEqual([2, 1, 3]);
  });
});

describe("the card facts", () => {
  it.each([
    [
      "one file, one new commit after a review",
      {
        size: { additions: 3, deletions: 1, lineCount: 4, bucket: "S", fileCount: 1 },
        newCommitCount: 1,
        sinceYouLookedAtIso: "2024-05-01T00:00:00Z",
      },
      ["+3 \u22121", "1 file", "1 new commit", "no new replies"],
    ],
    [
      "never looked at, three commits, two replies",
      { newCommitCount: 3, newReplyCount: 2, sinceYouLookedAtIso: undefined },
      ["3 commits", "2 replies"],
    ],
    [
      "one new reply, resolved threads, awaiting, CI",
      {
        newReplyCount: 1,
        sinceYouLookedAtIso: "2024-05-01T00:00:00Z",
        sinceLastReview: {
          decision: "commented",
          reviewedAt: "2024-05-01T00:00:00Z",
          commits: [],
          replyCount: 1,
          threadsResolvedCount: 1,
          compareUrl: undefined,
        },
        reviewThreads: [
          {
            id: "t1",
            author: "octo",
            status: "unresolved",
            authorReplied: true,
            excerpt: "",
            awaitingYourReply: true,
            isOutdated: false,
            lastActivityAtIso: "",
          },
          {
            id: "t2",
            author: "octo",
            status: "resolved",
            authorReplied: true,
            excerpt: "",
            awaitingYourReply: true,
            isOutdated: false,
            lastActivityAtIso: "",
          },
        ],
        checks: { state: "failure" },
      },
      ["no new commits", "1 new reply", "1 thread resolved", "1 awaiting your reply", "CI failure"],
    ],
  ] as const)("%s", (_name, overrides, texts) => {
    expect(cardFacts(boardItem(1, overrides as never)).map((fact) => fact.text)).toEqual(texts);
  });
});
