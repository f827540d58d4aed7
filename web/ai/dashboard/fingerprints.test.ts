import { describe, expect, it } from "vitest";
import { inputItem } from "../testing/board-items";
import type { DashboardInputItem } from "./types";
import {
  assembleDashboardCards,
  computeDashboardFingerprints,
  dashboardFingerprintJson,
  dashboardItemFingerprint,
  splitDashboardItems,
} from "./fingerprints";

const base = inputItem({
  description: "Adds retries é.",
  sinceLastReview: {
    decision: "approved",
    reviewedAt: "1d ago",
    commitCount: 1,
    replyCount: 0,
    threadsResolvedCount: 0,
  },
  discussionExcerpts: [
    { actor: "bob", body: 'Looks "fine"\n', occurredAt: "2024-05-09T00:00:00Z", source: "issue_comment" },
  ],
});

describe("dashboard fingerprints", () => {
  it("are pinned: the same input and model give the same digest on every run", async () => {
    expect(dashboardFingerprintJson(inputItem({ number: 4, description: "é\u0001" }))).toBe(
      '{"id":"github:octo~app:4","repository":"octo/app","number":4,"title":"Change 4","description":"é\\u0001",' +
        '"authorLogin":"alice","waitingOn":"you","updatedAtIso":"2024-05-10T10:00:00Z","state":"open",' +
        '"reason":"You were asked to review.","newCommitCount":0,"newReplyCount":0,"viewerNeverLooked":true,' +
        '"unresolvedThreadCount":0,"totalThreadCount":0,"awaitingYourReplyCount":0,"reviewRounds":0,' +
        '"approvalStale":false,"userLastReviewDecision":"pending","labels":[],"otherReviewers":[],' +
        '"unseenEvents":[],"unresolvedThreads":[]}',
    );
    const first = await dashboardItemFingerprint(base, "m1");
    expect(first).toMatch(/^[0-9a-f]{64}$/);
    expect(await dashboardItemFingerprint(structuredClone(base), "m1")).toBe(first);
  });

  it("leave out every time-relative text, so an hour passing changes nothing", async () => {
    const later = inputItem({
      ...base,
      waitingAge: "3h",
      waitingUrgency: "elevated",
      isStalled: true,
      openedAt: "4d ago",
      updatedAt: "3h ago",
      sinceLastReview: { ...base.sinceLastReview!, reviewedAt: "2d ago" },
    });
    expect(await dashboardItemFingerprint(later, "m1")).toBe(await dashboardItemFingerprint(base, "m1"));
  });

  it.each<[string, Partial<DashboardInputItem>]>([
    ["title", { title: "Other" }],
    ["description", { description: "Adds retries." }],
    ["waiting side", { waitingOn: "author" }],
    ["update time", { updatedAtIso: "2024-05-10T10:00:01Z" }],
    ["reason", { reason: "Other." }],
    ["AI turn rationale", { turnRationale: "Bob asked." }],
    ["AI turn confidence", { turnConfidence: "low" }],
    ["size", { additions: 3 }],
    ["new commits", { newCommitCount: 1 }],
    ["never looked", { viewerNeverLooked: false }],
    ["threads awaiting you", { awaitingYourReplyCount: 1 }],
    ["checks", { checksState: "pending" }],
    ["approval staleness", { approvalStale: true }],
    ["labels", { labels: ["bug"] }],
    ["other reviewers", { otherReviewers: [{ login: "bob", decision: "approved" }] }],
    ["commits since the last review", { sinceLastReview: { ...base.sinceLastReview!, commitCount: 2 } }],
    ["unseen events", { unseenEvents: ["bob commented"] }],
    ["unresolved threads", { unresolvedThreads: [{ excerpt: "a.ts:1", awaitingYourReply: false }] }],
    [
      "a new comment",
      {
        discussionExcerpts: [
          ...base.discussionExcerpts!,
          { actor: "alice", body: "ok", occurredAt: "2024-05-10T00:00:00Z", source: "issue_comment" },
        ],
      },
    ],
  ])("change with the %s", async (_name, change) => {
    const changed = inputItem({ ...base, ...change });
    expect(await dashboardItemFingerprint(changed, "m1")).not.toBe(await dashboardItemFingerprint(base, "m1"));
  });

  it("hash the model, the prompt version 5 and the JSON, so a new prompt version makes every card stale", async () => {
    const { sha256Hex } = await import("../../edge/crypto");
    expect(await dashboardItemFingerprint(base, "m1")).toBe(
      await sha256Hex(`m1\nprompt-v5\n${dashboardFingerprintJson(base)}`),
    );
  });

  it("change with the model", async () => {
    expect(await dashboardItemFingerprint(base, "m2")).not.toBe(await dashboardItemFingerprint(base, "m1"));
  });

  it("cover the whole description, not the prompt's cut", async () => {
    const long = "x".repeat(221);
    const a = await dashboardItemFingerprint(inputItem({ description: long }), "m");
    const b = await dashboardItemFingerprint(inputItem({ description: `${long.slice(0, 220)}y` }), "m");
    expect(a).not.toBe(b);
  });
});

describe("splitDashboardItems", () => {
  const a = inputItem({ number: 1 });
  const b = inputItem({ number: 2 });
  const c = inputItem({ number: 3 });
  const prints = new Map([
    [a.id, "fa"],
    [b.id, "fb"],
    [c.id, "fc"],
  ]);

  it("sends as reference only items whose cached card matches and has a summary, in input order", () => {
    const cached = new Map([
      [a.id, { fingerprint: "fa", hasSummary: true }],
      [b.id, { fingerprint: "fb", hasSummary: false }],
      [c.id, { fingerprint: "old", hasSummary: true }],
    ]);
    const split = splitDashboardItems([a, b, c], prints, cached);
    expect(split.full.map((item) => item.number)).toEqual([2, 3]);
    expect(split.reference.map((item) => item.number)).toEqual([1]);
    expect(splitDashboardItems([a, b, c], prints, cached, { force: true })).toEqual({ full: [a, b, c], reference: [] });
  });
});

describe("assembleDashboardCards", () => {
  const card = (id: string, summary: string) => ({ pullRequestId: id, summary, sinceYouLooked: "s", nextAction: "n" });

  it("follows the id order, fresh over cached, the last of a repeated fresh id", () => {
    const cards = assembleDashboardCards(
      ["a", "b", "c"],
      [card("b", "fresh 1"), card("b", "fresh 2")],
      new Map([
        ["a", card("a", "cached")],
        ["b", card("b", "cached")],
      ]),
    );
    expect(cards.map((entry) => `${entry.pullRequestId}:${entry.summary}`)).toEqual(["a:cached", "b:fresh 2"]);
  });
});

describe("computeDashboardFingerprints", () => {
  it("maps every item's id to its own fingerprint", async () => {
    const items = [inputItem({ number: 1 }), inputItem({ number: 2 })];
    const prints = await computeDashboardFingerprints(items, "m");
    expect([...prints.keys()]).toEqual(items.map((item) => item.id));
    expect(prints.get(items[1]!.id)).toBe(await dashboardItemFingerprint(items[1]!, "m"));
  });
});
