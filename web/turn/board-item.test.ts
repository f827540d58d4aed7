import { describe, expect, it } from "vitest";
import { buildBoardItem, buildBoardItems, buildCompareUrl, laneForWorkflowState, type ActorsById } from "./board-item";
import { classifyPullRequest } from "./classify";
import { buildReviewerInbox, defaultAttentionThresholds } from "./inbox";
import { activity, author, basePullRequest, review, thread, viewer } from "./testing/fixtures";
import { parseIsoTime, toIsoTime } from "./time";
import { workflowStates, type Actor, type PullRequest, type TurnVerdict } from "./types";

const nowIso = "2024-05-10T12:00:00.000Z";
const nowMs = parseIsoTime(nowIso)!;
const hour = 3_600_000;
const day = 24 * hour;
const ago = (ms: number) => toIsoTime(nowMs - ms);

const actors: Actor[] = [
  { id: viewer, login: viewer, name: "Mona Lisa" },
  { id: author, login: author, name: "Octo Cat", avatarUrl: "https://avatars.example/octo" },
  { id: "hubot", login: "hubot", avatarUrl: "https://avatars.example/hubot" },
];
const actorsById: ActorsById = new Map(actors.map((actor) => [actor.id, actor]));

function build(pr: PullRequest, options: { lastSeenAt?: string; verdict?: TurnVerdict } = {}) {
  const item = classifyPullRequest(pr, {
    viewerId: viewer,
    now: nowIso,
    staleAfterDays: 7,
    lastSeenAtByPullRequestId: options.lastSeenAt ? { [pr.id]: options.lastSeenAt } : {},
  });
  return buildBoardItem(item, actorsById, viewer, defaultAttentionThresholds, options.verdict, nowMs);
}

const fieldOrder = [
  "id",
  "repository",
  "number",
  "title",
  "description",
  "authorLogin",
  "authorName",
  "authorAvatarUrl",
  "labels",
  "assignees",
  "url",
  "state",
  "workflowState",
  "laneId",
  "unansweredReviewRequest",
  "reason",
  "evidence",
  "waitingOn",
  "waitingAge",
  "waitingSinceAtIso",
  "waitingUrgency",
  "turnInferred",
  "turnRationale",
  "turnConfidence",
  "turnEvidence",
  "updatedAt",
  "updatedAtIso",
  "openedAt",
  "lastSeenAt",
  "lastSeenAtIso",
  "sinceYouLookedAtIso",
  "userLastReviewDecision",
  "userLastReviewAt",
  "sinceLastReview",
  "approvalStale",
  "reviewRounds",
  "size",
  "checks",
  "otherReviewers",
  "unseenEventCount",
  "newCommitCount",
  "newReplyCount",
  "unresolvedThreadCount",
  "totalThreadCount",
  "reviewThreads",
  "activityEvents",
];

// Changes requested on aaa three days ago, the author pushed twice since and replied.
function busyPullRequest(): PullRequest {
  return basePullRequest({
    description: "Parser fix",
    updatedAt: ago(hour),
    createdAt: ago(9 * day),
    labels: [{ name: "bug", color: "d73a4a" }, { name: "docs" }],
    assigneeIds: [author, "ghost"],
    additions: 30,
    deletions: 20,
    changedFiles: 4,
    statusCheckRollup: { state: "pending", totalCount: 3 },
    requestedReviewerIds: ["hubot", viewer],
    reviewRequests: [{ reviewerId: viewer, requestedAt: ago(8 * day) }],
    reviews: [
      review("commented", ago(2 * day), "ccc", "hubot"),
      review("changes_requested", ago(3 * day), "aaa"),
      review("changes_requested", ago(7 * day), "000"),
    ],
    threads: [
      thread(ago(4 * day), { id: "resolved", isResolved: true, filePath: "src/a.ts", line: 12 }),
      thread(ago(2 * day), { id: "open", filePath: "src/b.ts", isOutdated: true }),
    ],
    activity: [
      activity("review", ago(7 * day), viewer, "mona requested changes"),
      activity("review", ago(3 * day), viewer, "MONA requested changes"),
      activity("commit", ago(2 * day + hour), author, "octo pushed 1234567: Fix"),
      activity("review", ago(2 * day), "hubot", "hubot reviewed this pull request"),
      activity("commit", ago(5 * hour), "hubot", "hubot pushed 89abcde: Tidy"),
      { ...activity("thread_resolved", ago(4 * hour)), body: "done", url: "https://x/1", diffUrl: "https://x/1/files" },
    ],
  });
}

describe("buildBoardItem", () => {
  it("builds all fields in order for a busy pull request", () => {
    const item = build(busyPullRequest(), { lastSeenAt: ago(6 * day) });
    expect(Object.keys(item)).toEqual(fieldOrder.filter((key) => !key.startsWith("turn") || key === "turnInferred"));
    expect(item).toMatchObject({
      id: "github:octo~app:1",
      authorLogin: author,
      authorName: "Octo Cat",
      authorAvatarUrl: "https://avatars.example/octo",
      labels: [{ name: "bug", color: "d73a4a" }, { name: "docs" }],
      assignees: [{ login: author, name: "Octo Cat", avatarUrl: "https://avatars.example/octo" }, { login: "ghost" }],
      workflowState: "updated_since_review",
      laneId: "updated_since_review",
      reason: "The author pushed commits after your requested changes.",
      evidence: [
        { id: "your_review", label: "You requested changes.", occurredAt: "3d ago", actorLogin: viewer },
        {
          id: "pushed_after_review",
          label: "The author pushed 2 commits after your review.",
          occurredAt: "2d ago",
          actorLogin: author,
        },
      ],
      waitingOn: "you",
      waitingAge: "2d",
      waitingSinceAtIso: ago(2 * day + hour),
      waitingUrgency: "elevated",
      turnInferred: false,
      updatedAt: "1h ago",
      openedAt: "9d ago",
      lastSeenAt: "6d ago",
      lastSeenAtIso: ago(6 * day),
      sinceYouLookedAtIso: ago(3 * day),
      userLastReviewDecision: "changes_requested",
      userLastReviewAt: "3d ago",
      sinceLastReview: {
        decision: "changes_requested",
        reviewedAt: "3d ago",
        commits: [
          { id: `commit:${ago(2 * day + hour)}:${author}`, title: "octo pushed 1234567: Fix", occurredAt: "2d ago" },
          { id: `commit:${ago(5 * hour)}:hubot`, title: "hubot pushed 89abcde: Tidy", occurredAt: "5h ago" },
        ],
        replyCount: 1,
        threadsResolvedCount: 1,
        compareUrl: "https://github.com/octo/app/compare/aaa..bbb",
      },
      approvalStale: false,
      reviewRounds: 2,
      size: { additions: 30, deletions: 20, lineCount: 50, bucket: "S", fileCount: 4 },
      checks: { state: "pending", totalCount: 3 },
      otherReviewers: [{ login: "hubot", avatarUrl: "https://avatars.example/hubot", decision: "commented" }],
      unseenEventCount: 5,
      newCommitCount: 2,
      newReplyCount: 1,
      unresolvedThreadCount: 1,
      totalThreadCount: 2,
    });
    expect(item.reviewThreads).toStrictEqual([
      {
        id: "open",
        author,
        status: "unresolved",
        authorReplied: true,
        excerpt: "src/b.ts",
        awaitingYourReply: true,
        isOutdated: true,
        lastActorLogin: author,
        lastActorName: "Octo Cat",
        lastActivityAtIso: ago(2 * day),
      },
      {
        id: "resolved",
        author,
        status: "resolved",
        authorReplied: false,
        excerpt: "src/a.ts:12",
        awaitingYourReply: false,
        isOutdated: false,
        lastActorLogin: author,
        lastActorName: "Octo Cat",
        lastActivityAtIso: ago(4 * day),
      },
    ]);
    expect(
      item.activityEvents.map((event) => [event.type, event.actor, event.action, event.isNew, event.isViewer]),
    ).toEqual([
      ["thread_resolved", author, "did thread_resolved", true, false],
      ["commit", "hubot", "pushed 89abcde: Tidy", true, false],
      ["review", "hubot", "reviewed this pull request", true, false],
      ["commit", author, "pushed 1234567: Fix", true, false],
      ["review", viewer, "requested changes", false, true],
      ["review", viewer, "requested changes", false, true],
    ]);
    expect(item.activityEvents[0]).toMatchObject({
      occurredAt: "4h ago",
      occurredAtIso: ago(4 * hour),
      actorAvatarUrl: "https://avatars.example/octo",
      detail: "done",
      url: "https://x/1",
      diffUrl: "https://x/1/files",
    });
  });

  it("reads the viewer's first look when nothing about the viewer is recorded", () => {
    const pr = basePullRequest({
      activity: [
        activity("commit", ago(2 * hour)),
        activity("comment", "no time"),
        activity("comment", ago(hour), "hubot"),
      ],
    });
    const item = build(pr);
    expect(item).toMatchObject({
      userLastReviewDecision: "pending",
      approvalStale: false,
      reviewRounds: 0,
      lastSeenAt: "not seen yet",
      newCommitCount: 1,
      newReplyCount: 1,
    });
    for (const key of [
      "userLastReviewAt",
      "sinceLastReview",
      "sinceYouLookedAtIso",
      "lastSeenAtIso",
      "size",
      "checks",
    ]) {
      expect(item).not.toHaveProperty(key);
    }
    expect(item.activityEvents.map((event) => event.isNew)).toEqual([true, true, false]);
  });

  it("measures new activity from the viewer's own latest action when it is later than the last look", () => {
    const pr = basePullRequest({
      activity: [
        activity("comment", ago(5 * hour), "hubot"),
        activity("comment", ago(4 * hour), "MONA"),
        activity("comment", ago(3 * hour), "hubot"),
      ],
    });
    const item = build(pr, { lastSeenAt: ago(6 * hour) });
    expect(item.sinceYouLookedAtIso).toBe(ago(4 * hour));
    expect(item.newReplyCount).toBe(1);
    expect(item.activityEvents.map((event) => event.isNew)).toEqual([true, false, false]);
  });

  describe("turn verdicts", () => {
    const oldRequest = basePullRequest({
      updatedAt: ago(2 * hour),
      requestedReviewerIds: [viewer],
      reviewRequests: [{ reviewerId: viewer, requestedAt: ago(10 * day) }],
    });
    const verdict = (owner: TurnVerdict["owner"], sinceEventAt?: string): TurnVerdict => ({
      owner,
      ...(sinceEventAt ? { sinceEventAt } : {}),
      rationale: "The author promised a fix.",
      confidence: "high",
      evidence: ["comment by octo"],
    });

    it("without a verdict the structural turn holds", () => {
      expect(build(oldRequest)).toMatchObject({
        waitingOn: "you",
        waitingUrgency: "overdue",
        waitingAge: "10d",
        turnInferred: false,
      });
    });

    it("owner none clears the urgency but keeps the structural state", () => {
      const item = build(oldRequest, { verdict: verdict("none", ago(10 * day)) });
      expect(item).toMatchObject({
        workflowState: "needs_review",
        laneId: "needs_review",
        reason: "Your review was requested and you have not responded yet.",
        waitingOn: "none",
        waitingUrgency: "none",
        turnInferred: true,
        turnRationale: "The author promised a fix.",
        turnConfidence: "high",
        turnEvidence: ["comment by octo"],
      });
    });

    it.each([
      ["the last update without a review", [], ago(2 * hour)],
      [
        "the viewer's latest review",
        [review("commented", ago(day), "bbb"), review("commented", ago(3 * day), "bbb")],
        ago(day),
      ],
    ])("owner viewer without a start falls back to %s", (_name, reviews, expected) => {
      const item = build({ ...oldRequest, reviews }, { verdict: verdict("viewer") });
      expect(item.waitingOn).toBe("you");
      expect(item.waitingSinceAtIso).toBe(expected);
    });

    it("a verdict without a start prefers the newest new activity of others", () => {
      const pr = {
        ...oldRequest,
        activity: [activity("comment", ago(5 * hour), "hubot"), activity("comment", ago(3 * hour), "hubot")],
      };
      expect(build(pr, { verdict: verdict("author") })).toMatchObject({
        waitingOn: "author",
        waitingSinceAtIso: ago(3 * hour),
      });
    });
  });

  it.each([
    [
      { additions: 30, deletions: 20 },
      { additions: 30, deletions: 20, lineCount: 50, bucket: "S" },
    ],
    [
      { additions: 51, deletions: 0 },
      { additions: 51, deletions: 0, lineCount: 51, bucket: "M" },
    ],
    [
      { additions: 250, deletions: 0 },
      { additions: 250, deletions: 0, lineCount: 250, bucket: "M" },
    ],
    [
      { additions: 600, deletions: 400 },
      { additions: 600, deletions: 400, lineCount: 1000, bucket: "L" },
    ],
    [{ additions: 1001 }, { additions: 1001, deletions: 0, lineCount: 1001, bucket: "XL" }],
    [
      { deletions: 7, changedFiles: 1 },
      { additions: 0, deletions: 7, lineCount: 7, bucket: "S", fileCount: 1 },
    ],
    [{ changedFiles: 3 }, undefined],
  ])("size of %j", (counts, expected) => {
    expect(build(basePullRequest(counts)).size).toStrictEqual(expected);
  });

  describe("compare address", () => {
    it.each([
      ["https://github.com/octo/app/pull/12/files", "abc", "def", "https://github.com/octo/app/compare/abc..def"],
      ["https://ghe.example/octo/app/pull/12", "abc", "def", "https://ghe.example/octo/app/compare/abc..def"],
      ["https://github.com/octo/pull/app/pull/7", "abc", "def", "https://github.com/octo/pull/app/compare/abc..def"],
      ["https://github.com/octo/app/issues/12", "abc", "def", undefined],
      ["https://github.com/octo/app/pull/new", "abc", "def", undefined],
      ["https://github.com/octo/app/pull/12", "abc", "", undefined],
      ["https://github.com/octo/app/pull/12", "", "def", undefined],
    ])("%s from %j to %j", (url, base, head, expected) => {
      expect(buildCompareUrl(url, base, head)).toBe(expected);
    });

    it.each([
      ["a moved head", "bbb", "https://github.com/octo/app/compare/aaa..bbb"],
      ["an unknown head", "", undefined],
    ])("board item with %s", (_name, latestCommitSha, compareUrl) => {
      const item = build(basePullRequest({ latestCommitSha, reviews: [review("approved", ago(day), "aaa")] }));
      expect(item.approvalStale).toBe(true);
      expect(item.sinceLastReview).toBeDefined();
      expect(item.sinceLastReview?.compareUrl).toBe(compareUrl);
    });

    it("no record at all when the head did not move and nothing happened since the review", () => {
      const item = build(basePullRequest({ reviews: [review("approved", ago(day), "bbb")] }));
      expect(item.sinceLastReview).toBeUndefined();
      expect(item.approvalStale).toBe(false);
      expect(item.userLastReviewDecision).toBe("approved");
    });
  });

  it("lists other reviewers once, newest review first, pending requests after, never the viewer", () => {
    const pr = basePullRequest({
      requestedReviewerIds: ["Hubot", "carol", "MONA", "dave", "Dave"],
      reviews: [
        review("commented", ago(hour), "bob", "hubot"),
        review("changes_requested", ago(3 * hour), "bob", "HUBOT"),
        review("approved", ago(2 * hour), "bob", "carol"),
        review("approved", ago(30 * 60_000), "bbb", viewer),
      ],
    });
    expect(build(pr).otherReviewers).toStrictEqual([
      { login: "hubot", avatarUrl: "https://avatars.example/hubot", decision: "commented" },
      { login: "carol", decision: "approved" },
      { login: "dave", decision: "pending" },
    ]);
  });

  it("counts a review round only when a commit followed the requested changes", () => {
    const pr = basePullRequest({
      reviews: [review("changes_requested", ago(2 * day), "bbb"), review("changes_requested", ago(4 * day), "aaa")],
      activity: [activity("commit", ago(3 * day))],
    });
    expect(build(pr).reviewRounds).toBe(1);
  });

  it.each([
    [{ filePath: "src/a.ts", line: 12 }, "src/a.ts:12"],
    [{ filePath: "src/a.ts" }, "src/a.ts"],
    [{}, "Review thread"],
  ])("thread excerpt of %j is %s", (place, excerpt) => {
    expect(build(basePullRequest({ threads: [thread(ago(day), place)] })).reviewThreads[0]?.excerpt).toBe(excerpt);
  });

  it("names the pull request's author for a thread of the viewer alone, and leaves out an unknown last actor", () => {
    const only = thread(ago(day), { participantIds: ["Mona"], lastActorId: undefined });
    expect(build(basePullRequest({ threads: [only] })).reviewThreads[0]).toMatchObject({
      author,
      awaitingYourReply: true,
    });
    expect(build(basePullRequest({ threads: [only] })).reviewThreads[0]).not.toHaveProperty("lastActorLogin");
  });

  it.each([
    ["octocat", "octocat", "octocat"],
    ["Octocat approved this pull request", "octocat", "approved this pull request"],
    ["octocatty pushed", "octocat", "octocatty pushed"],
    ["someone else did it", "octocat", "someone else did it"],
  ])("action of %j by %s is %j", (title, actorId, action) => {
    const pr = basePullRequest({ activity: [{ ...activity("review", ago(hour), actorId), title }] });
    expect(build(pr).activityEvents[0]?.action).toBe(action);
  });

  it("reads unknown people as their id, or unknown without one", () => {
    const pr = basePullRequest({ authorId: "", activity: [activity("commit", ago(hour), "stranger")] });
    const item = build(pr);
    expect(item.authorLogin).toBe("unknown");
    expect(item).not.toHaveProperty("authorName");
    expect(item.activityEvents[0]).toMatchObject({ actor: "stranger" });
    expect(item.activityEvents[0]).not.toHaveProperty("actorAvatarUrl");
  });
});

describe("laneForWorkflowState", () => {
  it("maps every state to its lane", () => {
    expect(workflowStates.map((state) => laneForWorkflowState(state))).toEqual([
      "needs_review",
      "updated_since_review",
      "waiting_on_author",
      "updated_since_review",
      "approved",
      "stale",
      "watching",
      "watching",
    ]);
  });
});

describe("buildBoardItems", () => {
  it("builds active and inactive cards in inbox order with the verdict of each pull request", () => {
    const inbox = buildReviewerInbox({
      viewer: actors[0]!,
      actors,
      now: nowIso,
      pullRequests: [
        basePullRequest({ id: "a", updatedAt: ago(2 * hour) }),
        basePullRequest({ id: "gone", state: "closed" }),
        basePullRequest({ id: "b", updatedAt: ago(hour) }),
      ],
    });
    const verdicts = new Map<string, TurnVerdict>([
      ["a", { owner: "viewer", sinceEventAt: ago(80 * hour), rationale: "r", confidence: "low", evidence: [] }],
    ]);
    const board = buildBoardItems(inbox, defaultAttentionThresholds, verdicts, nowMs);
    expect(board.items.map((item) => [item.id, item.turnInferred, item.waitingUrgency])).toEqual([
      ["b", false, "none"],
      ["a", true, "overdue"],
    ]);
    expect(board.inactiveItems.map((item) => [item.id, item.laneId])).toEqual([["gone", "watching"]]);
    expect(board.items[0]?.authorName).toBe("Octo Cat");

    const fromRecord = buildBoardItems(inbox, defaultAttentionThresholds, { a: verdicts.get("a") }, nowMs);
    expect(fromRecord.items[1]?.turnInferred).toBe(true);
  });
});
