import { describe, expect, it } from "vitest";
import {
  buildReviewerInbox,
  computeWaitingUrgency,
  defaultAttentionThresholds,
  formatActorLabel,
  formatCompactAge,
  formatRelativeAge,
} from "./inbox";
import { basePullRequest, review, viewer } from "./testing/fixtures";
import { parseIsoTime, toIsoTime } from "./time";
import { workflowStates, type PullRequest } from "./types";

const nowIso = "2024-05-10T12:00:00.000Z";
const nowMs = parseIsoTime(nowIso)!;
const minute = 60_000;
const hour = 60 * minute;
const day = 24 * hour;
const ago = (ms: number) => toIsoTime(nowMs - ms);

function inboxOf(pullRequests: PullRequest[], staleAfterDays?: number) {
  return buildReviewerInbox({
    viewer: { id: viewer, login: viewer },
    actors: [{ id: viewer, login: viewer }],
    pullRequests,
    now: nowIso,
    ...(staleAfterDays === undefined ? {} : { staleAfterDays }),
  });
}

describe("buildReviewerInbox", () => {
  it("orders unanswered requests first, then by state rank, then the later update", () => {
    const approvedRecently = basePullRequest({
      id: "approved",
      updatedAt: ago(minute),
      reviews: [review("approved", ago(2 * minute), "bbb")],
    });
    const answeredLastWeek = basePullRequest({
      id: "answered",
      updatedAt: ago(6 * day),
      requestedReviewerIds: [viewer],
      reviewRequests: [{ reviewerId: viewer, requestedAt: ago(6 * day) }],
      reviews: [review("commented", ago(5 * day), "bbb")],
    });
    const unansweredOld = basePullRequest({
      id: "unanswered",
      updatedAt: ago(20 * day),
      requestedReviewerIds: [viewer],
    });
    const watchingNew = basePullRequest({ id: "watching-new", updatedAt: ago(hour) });
    const watchingOld = basePullRequest({ id: "watching-old", updatedAt: ago(2 * day) });
    const watchingInvalid = basePullRequest({ id: "watching-invalid", updatedAt: "unknown" });

    const inbox = inboxOf([
      watchingInvalid,
      watchingOld,
      approvedRecently,
      answeredLastWeek,
      watchingNew,
      unansweredOld,
    ]);
    expect(inbox.items.map((item) => item.pullRequest.id)).toEqual([
      "unanswered",
      "answered",
      "approved",
      "watching-new",
      "watching-old",
      "watching-invalid",
    ]);
  });

  it("keeps the input order of items equal on every key", () => {
    const same = { updatedAt: ago(hour) };
    const inbox = inboxOf(["c", "a", "b"].map((id) => basePullRequest({ id, ...same })));
    expect(inbox.items.map((item) => item.pullRequest.id)).toEqual(["c", "a", "b"]);
  });

  it("keeps closed and merged pull requests apart, with every section present", () => {
    const inbox = inboxOf([
      basePullRequest({ id: "merged", state: "merged", updatedAt: ago(day) }),
      basePullRequest({ id: "open", updatedAt: ago(day) }),
      basePullRequest({ id: "closed", state: "closed", updatedAt: ago(hour) }),
    ]);
    expect(inbox.items.map((item) => item.pullRequest.id)).toEqual(["open"]);
    expect(inbox.inactiveItems.map((item) => item.pullRequest.id)).toEqual(["closed", "merged"]);
    expect(Object.keys(inbox.sections)).toEqual([...workflowStates]);
    expect(inbox.sections.inactive).toEqual([]);
    expect(inbox.sections.watching.map((item) => item.pullRequest.id)).toEqual(["open"]);
    expect(inbox.viewer).toEqual({ id: viewer, login: viewer });
  });

  it("defaults to seven days before a pull request is stale", () => {
    const pr = basePullRequest({ updatedAt: ago(7 * day) });
    expect(inboxOf([pr]).items[0]!.workflowState).toBe("stale");
    expect(inboxOf([pr], 8).items[0]!.workflowState).toBe("watching");
  });
});

describe("computeWaitingUrgency", () => {
  it.each([
    ["you", 24 * hour - 1, defaultAttentionThresholds, "none"],
    ["you", 24 * hour, defaultAttentionThresholds, "elevated"],
    ["author", 72 * hour - 1, defaultAttentionThresholds, "elevated"],
    ["you", 72 * hour, defaultAttentionThresholds, "overdue"],
    ["none", 30 * day, defaultAttentionThresholds, "none"],
    ["you", hour, { elevatedAfterHours: 1, overdueAfterHours: 1 }, "overdue"],
    ["you", -hour, defaultAttentionThresholds, "none"],
  ] as const)("waiting on %s for %d ms with %j is %s", (waitingOn, elapsed, thresholds, expected) => {
    expect(computeWaitingUrgency(waitingOn, ago(elapsed), thresholds, nowMs)).toBe(expected);
  });

  it.each([undefined, "", "tomorrow"])("no urgency without a valid start (%j)", (since) => {
    expect(computeWaitingUrgency("you", since, defaultAttentionThresholds, nowMs)).toBe("none");
  });
});

describe("age texts", () => {
  it.each([
    [59 * 1000, "now"],
    [minute, "1m"],
    [59 * minute, "59m"],
    [60 * minute, "1h"],
    [47 * hour + 59 * minute, "47h"],
    [48 * hour, "2d"],
    [29 * day + 23 * hour, "29d"],
    [30 * day, "1mo"],
    [359 * day, "11mo"],
    [360 * day, "1y"],
    [720 * day, "2y"],
    [-hour, "now"],
  ])("%d ms ago is %s", (elapsed, expected) => {
    expect(formatCompactAge(ago(elapsed), nowMs)).toBe(expected);
    expect(formatRelativeAge(ago(elapsed), nowMs)).toBe(expected === "now" ? "just now" : `${expected} ago`);
  });

  it.each([undefined, null, "", "last Tuesday", "2024-02-30T00:00:00Z"])("%j reads unknown", (time) => {
    expect(formatCompactAge(time, nowMs)).toBe("unknown");
    expect(formatRelativeAge(time, nowMs)).toBe("unknown");
  });

  it("reads GitHub and SQLite time forms alike", () => {
    expect(formatCompactAge("2024-05-10T09:00:00Z", nowMs)).toBe("3h");
    expect(formatCompactAge("2024-05-10 09:00:00", nowMs)).toBe("3h");
  });

  it.each([
    ["  ", "octocat", "octocat"],
    [undefined, "octocat", "octocat"],
    ["Mona Lisa", "octocat", "Mona Lisa (octocat)"],
  ])("formatActorLabel(%j, %j) is %j", (name, login, expected) => {
    expect(formatActorLabel(name, login)).toBe(expected);
  });
});
