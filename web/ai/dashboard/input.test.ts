import { describe, expect, it } from "vitest";
import { boardItem } from "../testing/board-items";
import { buildDashboardInput } from "./input";

describe("buildDashboardInput", () => {
  it("gives zero counts and no items for a board without open items", () => {
    const input = buildDashboardInput([boardItem({ state: "merged" })]);
    expect(input).toEqual({
      metrics: {
        openReviewCount: 0,
        repositoryCount: 0,
        yourMoveCount: 0,
        waitingOnAuthorCount: 0,
        stalledCount: 0,
        omittedCount: 0,
      },
      items: [],
    });
  });

  it("keeps 30 of 31 open items, leaving out the last in the AI order, and counts over all of them", () => {
    const items = Array.from({ length: 31 }, (_, index) =>
      boardItem({
        number: index + 1,
        repository: index === 0 ? "octo/other" : "octo/app",
        waitingOn: index % 3 === 0 ? "author" : "you",
        waitingUrgency: index === 5 ? "overdue" : "none",
      }),
    );
    const input = buildDashboardInput(items, { sinceVisitLabel: "2d ago" });
    expect(input.items).toHaveLength(30);
    expect(input.metrics).toEqual({
      openReviewCount: 31,
      repositoryCount: 2,
      yourMoveCount: 20,
      waitingOnAuthorCount: 11,
      stalledCount: 1,
      omittedCount: 1,
      sinceVisitLabel: "2d ago",
    });
    // The last one: waiting on the author, no urgency, in the repository that sorts last.
    expect(input.items.map((item) => item.number)).not.toContain(1);
    expect(input.items.at(-1)!.number).toBe(31);
  });

  it.each([
    ["an unanswered request first", { unansweredReviewRequest: true }, {}],
    ["your move before the author's", { waitingOn: "you" as const }, { waitingOn: "author" as const }],
    ["the author's before nobody's", { waitingOn: "author" as const }, { waitingOn: "none" as const }],
    ["overdue before stale", { waitingUrgency: "overdue" as const }, { workflowState: "stale" as const }],
    ["stale before elevated", { workflowState: "stale" as const }, { waitingUrgency: "elevated" as const }],
    ["elevated before none", { waitingUrgency: "elevated" as const }, {}],
    ["more unseen events first", { unseenEventCount: 3 }, { unseenEventCount: 1 }],
    ["the later update first", { updatedAtIso: "2024-05-10T11:00:00Z" }, { updatedAtIso: "2024-05-10T09:00:00Z" }],
    ["repository ascending", { repository: "acme/app" }, { repository: "octo/app" }],
    ["number ascending", { number: 2 }, { number: 7 }],
  ])("orders %s", (_name, first, second) => {
    const a = boardItem({ number: 5, ...first, id: "a" });
    const b = boardItem({ number: 5, ...second, id: "b" });
    expect(buildDashboardInput([b, a]).items.map((item) => item.id)).toEqual(["a", "b"]);
  });

  it("leaves an empty description out, as none", () => {
    expect(buildDashboardInput([boardItem({ description: "" })]).items[0]).not.toHaveProperty("description");
  });

  it("maps a board item field by field, in the listed order, leaving absent values out", () => {
    const [item] = buildDashboardInput([
      boardItem({
        description: "Adds retries.",
        turnInferred: true,
        turnRationale: "Alice asked for another look.",
        turnConfidence: "low",
        size: { additions: 10, deletions: 2, lineCount: 12, bucket: "S" },
        checks: { state: "failure", totalCount: 3 },
        sinceYouLookedAtIso: "2024-05-09T00:00:00Z",
        labels: ["a", "b", "c", "d", "e", "f", "g"].map((name) => ({ name })),
        otherReviewers: [{ login: "bob", decision: "approved", avatarUrl: "x" }],
        sinceLastReview: {
          decision: "changes_requested",
          reviewedAt: "1d ago",
          commits: [{ id: "c1", title: "fix", occurredAt: "5h ago" }],
          replyCount: 2,
          threadsResolvedCount: 1,
        },
        activityEvents: Array.from({ length: 10 }, (_, index) => ({
          id: `e${index}`,
          type: "comment",
          actor: "alice",
          isViewer: false,
          action: `commented ${index}`,
          occurredAt: "1h ago",
          occurredAtIso: "2024-05-10T11:00:00Z",
          isNew: index !== 1,
        })),
        reviewThreads: [
          thread("t1", "unresolved", true, "src/a.ts:3", "alice"),
          thread("t2", "resolved", true, "src/b.ts"),
          ...["t3", "t4", "t5", "t6"].map((id) => thread(id, "unresolved", false, "Review thread")),
        ],
        unresolvedThreadCount: 5,
        totalThreadCount: 6,
      }),
    ]).items;
    expect(Object.keys(item!)).toEqual([
      "id",
      "repository",
      "number",
      "title",
      "description",
      "authorLogin",
      "waitingOn",
      "waitingAge",
      "waitingUrgency",
      "isStalled",
      "openedAt",
      "updatedAt",
      "updatedAtIso",
      "state",
      "reason",
      "turnRationale",
      "turnConfidence",
      "additions",
      "deletions",
      "newCommitCount",
      "newReplyCount",
      "viewerNeverLooked",
      "unresolvedThreadCount",
      "totalThreadCount",
      "awaitingYourReplyCount",
      "reviewRounds",
      "checksState",
      "approvalStale",
      "userLastReviewDecision",
      "labels",
      "otherReviewers",
      "sinceLastReview",
      "unseenEvents",
      "unresolvedThreads",
    ]);
    expect(item).toMatchObject({
      viewerNeverLooked: false,
      checksState: "failure",
      awaitingYourReplyCount: 1,
      labels: ["a", "b", "c", "d", "e", "f"],
      otherReviewers: [{ login: "bob", decision: "approved" }],
      sinceLastReview: {
        decision: "changes_requested",
        reviewedAt: "1d ago",
        commitCount: 1,
        replyCount: 2,
        threadsResolvedCount: 1,
      },
    });
    expect(item!.unseenEvents).toEqual([0, 2, 3, 4, 5, 6, 7, 8].map((index) => `alice commented ${index}`));
    expect(item!.unresolvedThreads).toEqual([
      { excerpt: "src/a.ts:3", lastActorLogin: "alice", awaitingYourReply: true },
      { excerpt: "Review thread", awaitingYourReply: false },
      { excerpt: "Review thread", awaitingYourReply: false },
      { excerpt: "Review thread", awaitingYourReply: false },
    ]);
  });
});

function thread(
  id: string,
  status: "resolved" | "unresolved",
  awaiting: boolean,
  excerpt: string,
  lastActorLogin?: string,
) {
  return {
    id,
    author: "alice",
    status,
    authorReplied: false,
    excerpt,
    awaitingYourReply: awaiting,
    isOutdated: false,
    ...(lastActorLogin ? { lastActorLogin } : {}),
    lastActivityAtIso: "2024-05-10T09:00:00Z",
  };
}
