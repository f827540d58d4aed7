import { describe, expect, it } from "vitest";
import {
  classifyPullRequest,
  countUnseenActivity,
  isStale,
  latestActivityOfType,
  latestTimestamp,
  sameLogin,
  viewerRespondedSince,
} from "./classify";
import { activity, author, basePullRequest, review, thread, viewer } from "./testing/fixtures";
import type { ClassificationContext, Evidence, PullRequest, Turn, WorkflowState } from "./types";

const now = "2024-05-10T12:00:00.000Z";
const context: ClassificationContext = { viewerId: viewer, now, staleAfterDays: 7, lastSeenAtByPullRequestId: {} };

const requestedAt = "2024-05-02T10:00:00Z";
const requestActivity = activity("review_request", "2024-05-02T09:00:00Z", author);

interface Row {
  name: string;
  pr: Partial<PullRequest>;
  state: WorkflowState;
  reason: string;
  turn: Turn;
  evidence?: Evidence[];
  unanswered?: boolean;
}

const rows: Row[] = [
  {
    name: "closed",
    pr: { state: "closed" },
    state: "inactive",
    reason: "This pull request is no longer open.",
    turn: { owner: "none", since: "2024-05-09T12:00:00Z" },
    evidence: [{ id: "closed", label: "This pull request was closed.", occurredAt: "2024-05-09T12:00:00Z" }],
  },
  {
    name: "merged while the viewer is still requested",
    pr: { state: "merged", requestedReviewerIds: [viewer], reviewRequests: [{ reviewerId: viewer, requestedAt }] },
    state: "inactive",
    reason: "This pull request is no longer open.",
    turn: { owner: "none", since: "2024-05-09T12:00:00Z" },
    evidence: [{ id: "closed", label: "This pull request was merged.", occurredAt: "2024-05-09T12:00:00Z" }],
  },
  {
    name: "draft, whatever else is true",
    pr: {
      isDraft: true,
      requestedReviewerIds: [viewer],
      reviews: [review("changes_requested", "2024-05-03T00:00:00Z", "aaa")],
    },
    state: "watching",
    reason: "This pull request is still a draft.",
    turn: { owner: "author", since: "2024-05-01T09:00:00Z" },
    evidence: [
      {
        id: "draft",
        label: "The author is still preparing this draft.",
        occurredAt: "2024-05-01T09:00:00Z",
        actorId: author,
      },
    ],
  },
  {
    name: "draft since its latest conversion",
    pr: {
      isDraft: true,
      activity: [
        activity("converted_to_draft", "2024-05-04T00:00:00Z"),
        activity("converted_to_draft", "2024-05-06T00:00:00Z"),
        activity("converted_to_draft", "2024-05-05T00:00:00Z"),
      ],
    },
    state: "watching",
    reason: "This pull request is still a draft.",
    turn: { owner: "author", since: "2024-05-06T00:00:00Z" },
  },
  {
    name: "unanswered request",
    pr: {
      requestedReviewerIds: [viewer],
      reviewRequests: [{ reviewerId: viewer, requestedAt }],
      activity: [requestActivity],
    },
    state: "needs_review",
    reason: "Your review was requested and you have not responded yet.",
    turn: { owner: "viewer", since: requestedAt },
    evidence: [{ id: "requested", label: "Your review was requested.", occurredAt: requestedAt, actorId: author }],
    unanswered: true,
  },
  {
    name: "request without a stored time takes the latest request activity",
    pr: {
      requestedReviewerIds: [viewer],
      activity: [requestActivity, activity("review_request", "2024-05-03T00:00:00Z", "lead")],
    },
    state: "needs_review",
    reason: "Your review was requested and you have not responded yet.",
    turn: { owner: "viewer", since: "2024-05-03T00:00:00Z" },
    evidence: [
      { id: "requested", label: "Your review was requested.", occurredAt: "2024-05-03T00:00:00Z", actorId: "lead" },
    ],
    unanswered: true,
  },
  {
    name: "a review at exactly the request time is no answer",
    pr: {
      requestedReviewerIds: [viewer],
      reviewRequests: [{ reviewerId: viewer, requestedAt }],
      reviews: [review("commented", "2024-05-02T10:00:00.000Z", "bbb")],
    },
    state: "needs_review",
    reason: "Your review was requested and you have not responded yet.",
    turn: { owner: "viewer", since: requestedAt },
    unanswered: true,
  },
  {
    name: "changes requested, then a push",
    pr: {
      reviews: [review("changes_requested", "2024-05-03T00:00:00Z", "aaa")],
      activity: [activity("commit", "2024-05-02T00:00:00Z"), activity("commit", "2024-05-04T00:00:00Z", "helper")],
    },
    state: "updated_since_review",
    reason: "The author pushed commits after your requested changes.",
    turn: { owner: "viewer", since: "2024-05-04T00:00:00Z" },
    evidence: [
      { id: "your_review", label: "You requested changes.", occurredAt: "2024-05-03T00:00:00Z", actorId: viewer },
      {
        id: "pushed_after_review",
        label: "The author pushed 1 commit after your review.",
        occurredAt: "2024-05-04T00:00:00Z",
        actorId: "helper",
      },
    ],
  },
  {
    name: "changes requested, no push since",
    pr: { reviews: [review("changes_requested", "2024-05-03T00:00:00Z", "bbb")] },
    state: "waiting_on_author",
    reason: "You requested changes and the author has not pushed since.",
    turn: { owner: "author", since: "2024-05-03T00:00:00Z" },
    evidence: [
      { id: "your_review", label: "You requested changes.", occurredAt: "2024-05-03T00:00:00Z", actorId: viewer },
      { id: "no_push", label: "The author has not pushed since your review.", actorId: author },
    ],
  },
  {
    name: "changes requested on an unknown commit",
    pr: {
      reviews: [review("changes_requested", "2024-05-03T00:00:00Z", "")],
      activity: [activity("commit", "2024-05-04T00:00:00Z")],
    },
    state: "waiting_on_author",
    reason: "You requested changes; the reviewed commit is unknown.",
    turn: { owner: "author", since: "2024-05-03T00:00:00Z" },
    evidence: [
      { id: "your_review", label: "You requested changes.", occurredAt: "2024-05-03T00:00:00Z", actorId: viewer },
      { id: "no_push", label: "The commit you reviewed is unknown, so pushes cannot be detected.", actorId: author },
    ],
  },
  {
    name: "still requested after answering",
    pr: {
      requestedReviewerIds: [viewer],
      reviewRequests: [{ reviewerId: viewer, requestedAt }],
      reviews: [review("commented", "2024-05-03T00:00:00Z", "bbb")],
      activity: [requestActivity],
    },
    state: "needs_review",
    reason: "You are requested as a reviewer.",
    turn: { owner: "viewer", since: requestActivity.occurredAt },
    evidence: [
      { id: "requested", label: "Your review was requested.", occurredAt: requestActivity.occurredAt, actorId: author },
    ],
  },
  {
    name: "still requested after a comment, no request activity",
    pr: {
      requestedReviewerIds: [viewer],
      reviewRequests: [{ reviewerId: viewer, requestedAt }],
      comments: [{ id: "c1", authorId: viewer, createdAt: "2024-05-03T00:00:00Z" }],
    },
    state: "needs_review",
    reason: "You are requested as a reviewer.",
    turn: { owner: "viewer" },
    evidence: [{ id: "requested", label: "Your review was requested." }],
  },
  {
    name: "approved, then two pushes",
    pr: {
      reviews: [review("approved", "2024-05-03T00:00:00Z", "aaa")],
      activity: [activity("commit", "2024-05-05T00:00:00Z"), activity("commit", "2024-05-04T00:00:00Z")],
    },
    state: "updated_since_review",
    reason: "New commits were pushed after your last review.",
    turn: { owner: "viewer", since: "2024-05-04T00:00:00Z" },
    evidence: [
      {
        id: "your_review",
        label: "You approved this pull request.",
        occurredAt: "2024-05-03T00:00:00Z",
        actorId: viewer,
      },
      {
        id: "pushed_after_review",
        label: "The author pushed 2 commits after your review.",
        occurredAt: "2024-05-04T00:00:00Z",
        actorId: author,
      },
    ],
  },
  {
    name: "head moved without commit activity (force push)",
    pr: { reviews: [review("commented", "2024-05-03T00:00:00Z", "aaa")] },
    state: "updated_since_review",
    reason: "New commits were pushed after your last review.",
    turn: { owner: "viewer" },
    evidence: [
      {
        id: "your_review",
        label: "You reviewed this pull request.",
        occurredAt: "2024-05-03T00:00:00Z",
        actorId: viewer,
      },
      { id: "pushed_after_review", label: "New commits were pushed after your review.", actorId: author },
    ],
  },
  {
    name: "an unknown head counts as moved",
    pr: { latestCommitSha: "", reviews: [review("approved", "2024-05-03T00:00:00Z", "aaa")] },
    state: "updated_since_review",
    reason: "New commits were pushed after your last review.",
    turn: { owner: "viewer" },
  },
  {
    name: "thread awaiting a reply",
    pr: { threads: [thread("2024-05-05T00:00:00Z")] },
    state: "needs_thread_attention",
    reason: "An unresolved review thread awaits your reply.",
    turn: { owner: "viewer", since: "2024-05-05T00:00:00Z" },
    evidence: [
      {
        id: "open_threads",
        label: "1 unresolved review thread awaits your reply.",
        occurredAt: "2024-05-05T00:00:00Z",
      },
    ],
  },
  {
    name: "three threads awaiting replies, newest last activity",
    pr: {
      threads: [
        thread("2024-05-05T00:00:00Z", { id: "t1" }),
        thread("2024-05-07T00:00:00Z", { id: "t2", lastActorId: undefined }),
        thread("2024-05-06T00:00:00Z", { id: "t3" }),
        thread("2024-05-08T00:00:00Z", { id: "resolved", isResolved: true }),
        thread("2024-05-08T00:00:00Z", { id: "mine", lastActorId: "MONA" }),
        thread("2024-05-08T00:00:00Z", { id: "not-mine", participantIds: [author] }),
      ],
    },
    state: "needs_thread_attention",
    reason: "An unresolved review thread awaits your reply.",
    turn: { owner: "viewer", since: "2024-05-07T00:00:00Z" },
    evidence: [
      {
        id: "open_threads",
        label: "3 unresolved review threads await your reply.",
        occurredAt: "2024-05-07T00:00:00Z",
      },
    ],
  },
  {
    name: "a later comment anywhere answers the thread",
    pr: {
      threads: [thread("2024-05-05T00:00:00Z")],
      comments: [{ id: "c1", authorId: viewer, createdAt: "2024-05-06T00:00:00Z" }],
    },
    state: "watching",
    reason: "No reviewer action is currently required.",
    turn: { owner: "none", since: "2024-05-09T12:00:00Z" },
  },
  {
    name: "approved",
    pr: { reviews: [review("approved", "2024-05-03T00:00:00Z", "bbb")], threads: [thread("2024-05-02T00:00:00Z")] },
    state: "approved",
    reason: "You already approved this pull request.",
    turn: { owner: "none", since: "2024-05-03T00:00:00Z" },
    evidence: [
      {
        id: "your_review",
        label: "You approved this pull request.",
        occurredAt: "2024-05-03T00:00:00Z",
        actorId: viewer,
      },
    ],
  },
  {
    name: "stale at exactly seven days",
    pr: { updatedAt: "2024-05-03T12:00:00.000Z" },
    state: "stale",
    reason: "No activity for 7 days.",
    turn: { owner: "none", since: "2024-05-03T12:00:00.000Z" },
    evidence: [
      { id: "stale", label: "Nothing has happened here for at least 7 days.", occurredAt: "2024-05-03T12:00:00.000Z" },
    ],
  },
  {
    name: "one millisecond short of stale",
    pr: { updatedAt: "2024-05-03T12:00:00.001Z" },
    state: "watching",
    reason: "No reviewer action is currently required.",
    turn: { owner: "none", since: "2024-05-03T12:00:00.001Z" },
  },
  {
    name: "an invalid update time is never stale",
    pr: { updatedAt: "last week" },
    state: "watching",
    reason: "No reviewer action is currently required.",
    turn: { owner: "none", since: "last week" },
  },
  {
    name: "watching",
    pr: { requestedReviewerIds: ["someone"], reviews: [review("approved", "2024-05-03T00:00:00Z", "aaa", "someone")] },
    state: "watching",
    reason: "No reviewer action is currently required.",
    turn: { owner: "none", since: "2024-05-09T12:00:00Z" },
    evidence: [{ id: "watching", label: "No reviewer action is currently required." }],
  },
  {
    name: "logins that differ in case are the viewer",
    pr: {
      requestedReviewerIds: ["Mona"],
      reviewRequests: [{ reviewerId: "MONA", requestedAt }],
      reviews: [review("changes_requested", "2024-05-03T00:00:00Z", "bbb", "mOnA")],
    },
    state: "waiting_on_author",
    reason: "You requested changes and the author has not pushed since.",
    turn: { owner: "author", since: "2024-05-03T00:00:00Z" },
  },
  {
    name: "equal review times: the first listed is the latest",
    pr: {
      reviews: [
        review("approved", "2024-05-03T00:00:00Z", "bbb"),
        review("changes_requested", "2024-05-03T00:00:00.000Z", "bbb"),
      ],
    },
    state: "approved",
    reason: "You already approved this pull request.",
    turn: { owner: "none", since: "2024-05-03T00:00:00Z" },
  },
  {
    name: "equal request times: the first listed text is kept",
    pr: {
      requestedReviewerIds: [viewer],
      reviewRequests: [
        { reviewerId: viewer, requestedAt: "2024-05-02T10:00:00Z" },
        { reviewerId: viewer, requestedAt: "2024-05-02T10:00:00.000Z" },
        { reviewerId: viewer, requestedAt: "not a time" },
        { reviewerId: "someone", requestedAt: "2024-05-08T00:00:00Z" },
      ],
    },
    state: "needs_review",
    reason: "Your review was requested and you have not responded yet.",
    turn: { owner: "viewer", since: "2024-05-02T10:00:00Z" },
    unanswered: true,
  },
];

describe("classifyPullRequest", () => {
  it.each(rows)("$name", (row) => {
    const item = classifyPullRequest(basePullRequest(row.pr), context);
    expect(item.workflowState).toBe(row.state);
    expect(item.reason).toBe(row.reason);
    expect(item.turn).toStrictEqual(row.turn);
    if (row.evidence) expect(item.evidence).toStrictEqual(row.evidence);
    expect(item.unansweredReviewRequest).toBe(row.unanswered ?? false);
  });

  it("passes the pull request through and counts what is unseen", () => {
    const pr = basePullRequest({
      activity: [
        activity("pull_request", "2024-05-01T09:00:00Z"),
        activity("commit", "2024-05-04T00:00:00Z"),
        activity("review", "2024-05-05T00:00:00Z", "someone"),
      ],
    });
    const unseen = classifyPullRequest(pr, context);
    expect(unseen.pullRequest).toBe(pr);
    expect(unseen.unseenActivityCount).toBe(3);
    expect("lastSeenAt" in unseen).toBe(false);

    const seen = classifyPullRequest(pr, {
      ...context,
      lastSeenAtByPullRequestId: { [pr.id]: "2024-05-04T00:00:00.000Z" },
    });
    expect(seen.lastSeenAt).toBe("2024-05-04T00:00:00.000Z");
    expect(seen.unseenActivityCount).toBe(1);
  });

  it("tolerates absent request and comment lists", () => {
    const pr = basePullRequest({ requestedReviewerIds: [viewer], threads: [thread("2024-05-05T00:00:00Z")] });
    delete pr.reviewRequests;
    delete pr.comments;
    expect(classifyPullRequest(pr, context).unansweredReviewRequest).toBe(true);
  });

  it("uses the stale-after days of the context in its texts", () => {
    const item = classifyPullRequest(basePullRequest({ updatedAt: "2024-05-07T12:00:00Z" }), {
      ...context,
      staleAfterDays: 3,
    });
    expect(item.workflowState).toBe("stale");
    expect(item.reason).toBe("No activity for 3 days.");
  });
});

describe("turn helpers", () => {
  it.each([
    ["octocat", "OctoCat", true],
    ["octocat", "octocat ", false],
    ["viewer", undefined, false],
    [undefined, undefined, false],
    [null, "null", false],
  ])("sameLogin(%j, %j) is %j", (a, b, expected) => {
    expect(sameLogin(a, b)).toBe(expected);
  });

  it("latestTimestamp skips invalid times and keeps the first of equal instants", () => {
    expect(latestTimestamp([])).toBeUndefined();
    expect(latestTimestamp(["garbage", undefined])).toBeUndefined();
    expect(latestTimestamp(["2024-05-01T10:00:00Z", "zzz", "2024-05-01T12:00:00+02:00", "2024-04-30T00:00:00Z"])).toBe(
      "2024-05-01T10:00:00Z",
    );
  });

  it("latestActivityOfType picks the latest, the first listed among equals", () => {
    const first = { ...activity("commit", "2024-05-03T00:00:00Z"), id: "first" };
    const second = { ...activity("commit", "2024-05-03T00:00:00.000Z"), id: "second" };
    const pr = basePullRequest({
      activity: [activity("commit", "2024-05-01T00:00:00Z"), first, second, activity("review", "2024-06-01T00:00:00Z")],
    });
    expect(latestActivityOfType(pr, "commit")?.id).toBe("first");
    expect(latestActivityOfType(pr, "review_request")).toBeUndefined();
  });

  it("viewerRespondedSince needs a valid time and a strictly later answer", () => {
    const pr = basePullRequest({
      reviews: [review("commented", "2024-05-03T00:00:00Z")],
      comments: [{ id: "c", authorId: "MONA", createdAt: "2024-05-05T00:00:00Z" }],
    });
    expect(viewerRespondedSince(pr, viewer, undefined)).toBe(false);
    expect(viewerRespondedSince(pr, viewer, "soon")).toBe(false);
    expect(viewerRespondedSince(pr, viewer, "2024-05-02T00:00:00Z")).toBe(true);
    expect(viewerRespondedSince(pr, viewer, "2024-05-04T00:00:00Z")).toBe(true);
    expect(viewerRespondedSince(pr, viewer, "2024-05-05T00:00:00Z")).toBe(false);
    expect(viewerRespondedSince(pr, "someone", "2024-05-02T00:00:00Z")).toBe(false);
  });

  it("countUnseenActivity counts everything without a last-seen time, strictly later entries with one", () => {
    const pr = basePullRequest({
      activity: [activity("commit", "2024-05-03T00:00:00Z"), activity("commit", "2024-05-04T00:00:00Z")],
    });
    expect(countUnseenActivity(pr, undefined)).toBe(2);
    expect(countUnseenActivity(pr, "2024-05-03T00:00:00Z")).toBe(1);
    expect(countUnseenActivity(pr, "2024-05-04T00:00:00Z")).toBe(0);
  });

  it("isStale is false when either time is invalid", () => {
    expect(isStale("2024-01-01T00:00:00Z", "now", 7)).toBe(false);
    expect(isStale("2024-01-01T00:00:00Z", "2024-01-08T00:00:00Z", 7)).toBe(true);
  });
});
