import { describe, expect, it } from "vitest";
import type { SnapshotReview } from "./snapshot";
import { headSha, richSnapshot, snapshotTimes } from "../testing/ingest-fixtures";
import {
  collectReviewComments,
  mapSnapshotToPullRequest,
  normalizeLabelColor,
  pickReviews,
  synthesizeActivity,
  untitledPullRequest,
} from "./domain-form";

const now = "2024-05-01T00:00:00.000Z";

describe("normalizeLabelColor", () => {
  it.each([
    ["#A1B2C3", "a1b2c3"],
    [" ff00aa ", "ff00aa"],
    ["ABCDEF", "abcdef"],
    ["red", undefined],
    ["#abc", undefined],
    ["##a1b2c3", undefined],
    ["", undefined],
    [null, undefined],
  ])("%j gives %j", (color, expected) => {
    expect(normalizeLabelColor(color)).toBe(expected);
  });
});

describe("mapSnapshotToPullRequest", () => {
  it("maps the rich snapshot to the domain record", () => {
    const mapped = mapSnapshotToPullRequest(richSnapshot(), now);
    expect(mapped).toMatchObject({
      id: "github:acme~app:7",
      repository: "acme/app",
      number: 7,
      title: "Add widgets",
      description: "Adds the widget panel.",
      url: "https://github.com/acme/app/pull/7",
      authorId: "alice",
      state: "open",
      isDraft: false,
      createdAt: snapshotTimes.created,
      updatedAt: snapshotTimes.updated,
      baseRef: "main",
      headRef: "widgets",
      reviewDecision: "changes_requested",
      latestCommitSha: headSha,
      labels: [
        { name: "Bug", color: "a1b2c3", description: "Something is broken" },
        { name: "ui", color: "ff00aa" },
        { name: "odd" },
      ],
      assigneeIds: ["carol"],
      additions: 12,
      deletions: 3,
      changedFiles: 2,
      statusCheckRollup: { state: "failure", totalCount: 2 },
      requestedReviewerIds: ["bob", "dave"],
      // The request time is matched ignoring letter case; dave has none.
      reviewRequests: [{ reviewerId: "bob", requestedAt: snapshotTimes.requested }],
      reviews: [
        {
          id: "PRR_erin",
          reviewerId: "erin",
          decision: "approved",
          submittedAt: snapshotTimes.approved,
          commitSha: headSha,
        },
      ],
    });
    expect(mapped.labels[2]).not.toHaveProperty("color");
    expect(mapped.checkRuns.map((run) => [run.id, run.appSlug])).toEqual([
      ["CR_1", "github-actions"],
      ["SC_1", undefined],
    ]);
    expect(mapped.threads).toEqual([
      {
        id: "PRRT_1",
        isResolved: false,
        isOutdated: true,
        participantIds: ["alice", "bob"],
        lastActorId: "bob",
        filePath: "src/panel.ts",
        line: 40,
        startLine: 38,
        side: "old",
        lastActivityAt: snapshotTimes.secondComment,
      },
      // A thread without comments takes the pull request's update time.
      {
        id: "PRRT_2",
        isResolved: true,
        isOutdated: false,
        participantIds: [],
        filePath: "README.md",
        line: 3,
        lastActivityAt: snapshotTimes.updated,
      },
    ]);
  });

  it.each([
    ["no title", { title: null }, { title: untitledPullRequest }],
    ["an empty title", { title: "" }, { title: "" }],
    ["a blank body", { body: "   \n" }, { description: undefined }],
    [
      "a merged flag",
      { state: "closed", merged: true, merged_at: null },
      { state: "merged", mergedAt: snapshotTimes.updated },
    ],
    [
      "a merge time",
      { state: "closed", merged: true, merged_at: "2024-04-03T00:00:00Z" },
      { mergedAt: "2024-04-03T00:00:00Z" },
    ],
    [
      "a closed state",
      { state: "closed", closed_at: "2024-04-03T00:00:00Z" },
      { state: "closed", closedAt: "2024-04-03T00:00:00Z" },
    ],
    ["no author", { user: null }, { authorId: "unknown" }],
    ["no update time", { updated_at: null, created_at: null }, { updatedAt: now, createdAt: now }],
    ["no page address", { html_url: null }, { url: "https://github.com/acme/app/pull/7" }],
    ["a draft", { draft: true }, { isDraft: true }],
    ["no head", { head: null }, { latestCommitSha: "" }],
  ])("handles %s", (_name, pullRequest, expected) => {
    const mapped = mapSnapshotToPullRequest(richSnapshot({ pullRequest }), now);
    for (const [key, value] of Object.entries(expected)) expect(mapped[key as keyof typeof mapped]).toEqual(value);
  });

  it("builds the page address on an Enterprise server's web host", () => {
    const snapshot = richSnapshot({
      pullRequest: { html_url: undefined },
      snapshot: {
        repository: { full_name: "acme/app", html_url: "https://ghe.corp.example/acme/app", owner: { login: "acme" } },
      },
    });
    const mapped = mapSnapshotToPullRequest(snapshot, now);
    expect(mapped.url).toBe("https://ghe.corp.example/acme/app/pull/7");
    expect(mapped.activity.find((event) => event.type === "pull_request")).toMatchObject({
      url: mapped.url,
      diffUrl: `${mapped.url}/files`,
    });
  });
});

describe("pickReviews", () => {
  const minute = (value: number) => new Date(Date.UTC(2024, 3, 1, 0, value)).toISOString();

  it("keeps the 20 newest plus the latest of any reviewer not among them, oldest first", () => {
    const reviewers = ["r1", "r2", "r3", "r4", "r5"];
    // Thirty reviews; r1 and r2 stop reviewing early, so only their latest survive.
    const reviews: SnapshotReview[] = Array.from({ length: 30 }, (_, index) => ({
      node_id: `R${index}`,
      state: "COMMENTED",
      submitted_at: minute(index),
      user: { login: index < 6 ? reviewers[index % 2]! : reviewers[2 + (index % 3)]! },
    }));
    const picked = pickReviews([...reviews].reverse());
    expect(picked.map((review) => review.node_id)).toEqual([
      "R4",
      "R5",
      ...Array.from({ length: 20 }, (_, index) => `R${10 + index}`),
    ]);
  });

  it("never keeps a pending review, which was not submitted", () => {
    const picked = pickReviews([
      { node_id: "P", state: "PENDING", user: { login: "me" } },
      { node_id: "S", state: "COMMENTED", submitted_at: minute(1), user: { login: "me" } },
    ]);
    expect(picked.map((review) => review.node_id)).toEqual(["S"]);
  });

  it("drops repeats by node id, else by numeric id", () => {
    const picked = pickReviews([
      { id: 5, state: "APPROVED", submitted_at: minute(2), user: { login: "a" } },
      { id: 5, state: "APPROVED", submitted_at: minute(2), user: { login: "a" } },
      { node_id: "N", state: "APPROVED", submitted_at: minute(1), user: { login: "b" } },
    ]);
    expect(picked.map((review) => review.node_id ?? review.id)).toEqual(["N", 5]);
  });
});

describe("synthesizeActivity", () => {
  it("tells the story of a pull request in time order", () => {
    const snapshot = richSnapshot({
      pullRequest: { requested_reviewers: [{ login: "bob" }], updated_at: "2024-04-01T12:00:00Z" },
      snapshot: {
        reviews: [
          { node_id: "PRR_b", state: "APPROVED", submitted_at: "2024-04-01T11:00:00Z", user: { login: "bob" } },
        ],
        commits: [
          { sha: "abcdef1234", committed_at: "2024-04-01T10:00:00Z", message_headline: "Fix" },
          { sha: "1234567890", committed_at: "2024-04-01T10:30:00Z", message_headline: "", author_login: "gina" },
        ],
      },
    });
    const activity = synthesizeActivity(snapshot, snapshot.reviews, now);
    expect(activity.map((event) => [event.type, event.title])).toEqual([
      ["commit", "alice pushed abcdef1: Fix"],
      ["commit", "gina pushed 1234567"],
      ["review", "bob approved this pull request"],
      ["pull_request", "alice updated this pull request"],
      ["review_request", "alice requested review from bob"],
    ]);
    expect(activity.map((event) => event.id)).toEqual([
      "github:acme~app:7:commit:abcdef1234",
      "github:acme~app:7:commit:1234567890",
      "github:acme~app:7:review:PRR_b",
      "github:acme~app:7:updated",
      "github:acme~app:7:review-request:bob",
    ]);
  });

  it.each([
    ["CHANGES_REQUESTED", "bob requested changes"],
    ["commented", "bob reviewed this pull request"],
    ["DISMISSED", "bob reviewed this pull request"],
  ])("words a %s review", (state, title) => {
    const snapshot = richSnapshot();
    const review = {
      node_id: "R",
      state,
      submitted_at: "2024-04-01T11:00:00Z",
      user: { login: "bob" },
      body: "See notes",
    };
    const event = synthesizeActivity(snapshot, [review], now).find((candidate) => candidate.type === "review");
    expect(event).toMatchObject({ title, body: "See notes" });
  });
});

describe("collectReviewComments", () => {
  it("keeps comments with an id, a body and a time, filling the place from the thread", () => {
    const snapshot = richSnapshot();
    const threads = snapshot.review_threads ?? [];
    const withBlank = richSnapshot({
      snapshot: {
        review_threads: [
          {
            ...threads[0]!,
            comments: [...threads[0]!.comments, { id: "PRRC_3", body: "   ", created_at: snapshotTimes.updated }],
          },
        ],
      },
    });
    const comments = collectReviewComments(withBlank);
    expect(
      comments.map((comment) => [
        comment.githubNodeId,
        comment.body,
        comment.filePath,
        comment.line,
        comment.authorLogin,
      ]),
    ).toEqual([
      ["PRRC_2", "Why here?", "src/panel.ts", 40, "bob"],
      ["PRRC_1", "Moved it.", "src/panel.ts", 40, "alice"],
    ]);
    expect(comments[0]?.rawPayload).toMatchObject({
      review_thread_id: "PRRT_1",
      url: "https://github.com/acme/app/pull/7#discussion_r2",
    });
  });
});
