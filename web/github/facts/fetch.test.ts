import { afterEach, describe, expect, it, vi } from "vitest";
import { createGithubClient } from "../client";
import { fetchBatchedFacts, fetchPullRequestFacts, fetchPullRequestSnapshot } from ".";
import {
  createFakeGithub,
  fakeIssueComment,
  fakeReview,
  fakeThread,
  fakeTime,
  type FakeCheck,
  type FakeGithub,
  type FakePullRequestInput,
} from "../testing/fake-github";

function setUp(input: FakePullRequestInput = {}, fullName = "acme/app") {
  const fake = createFakeGithub();
  const pull = fake.addPullRequest(fullName, input);
  const client = createGithubClient({ token: fake.token }, fake.transport());
  return { fake, pull, client };
}

function graphqlRequests(fake: FakeGithub, operationName?: string) {
  return fake.requestsTo({ path: "/graphql", operationName });
}

afterEach(() => {
  vi.restoreAllMocks();
});

describe("reviews", () => {
  it("come from GraphQL, without bodies, when there are 100 or fewer", async () => {
    const { fake, client } = setUp({ reviews: Array.from({ length: 100 }, () => fakeReview()) });
    const snapshot = await fetchPullRequestSnapshot(client, { repository: "acme/app", number: 1 });
    expect(snapshot?.reviews).toHaveLength(100);
    expect(snapshot?.reviews.every((review) => !("body" in review))).toBe(true);
    expect(fake.requestsTo({ path: /\/reviews$/ })).toHaveLength(0);
  });

  it("all come from REST, with bodies unless stripped, when there are more than 100", async () => {
    const { fake, client } = setUp({ reviews: Array.from({ length: 120 }, () => fakeReview()) });
    const kept = await fetchPullRequestSnapshot(client, { repository: "acme/app", number: 1 });
    expect(kept?.reviews).toHaveLength(120);
    expect(kept?.reviews.every((review) => typeof review.body === "string")).toBe(true);
    expect(fake.requestsTo({ path: "/repos/acme/app/pulls/1/reviews" })).toHaveLength(2);

    const stripped = await fetchPullRequestSnapshot(
      client,
      { repository: "acme/app", number: 1 },
      { stripReviewBodies: true },
    );
    expect(stripped?.reviews).toHaveLength(120);
    expect(stripped?.reviews.some((review) => "body" in review)).toBe(false);
  });

  it("show the viewer's own pending review as GitHub does (the ingest decides what to keep)", async () => {
    const fake = createFakeGithub({ viewerLogin: "me" });
    fake.addPullRequest("acme/app", {
      reviews: [
        fakeReview({ author: "me", state: "PENDING", submittedAt: null }),
        fakeReview({ author: "other", state: "PENDING", submittedAt: null }),
      ],
    });
    const client = createGithubClient({ token: fake.token }, fake.transport());
    const facts = await fetchPullRequestFacts(client, "acme", "app", 1);
    expect(facts.reviews?.map((review) => [review.user?.login, review.state, review.submitted_at])).toEqual([
      ["me", "PENDING", undefined],
    ]);
  });
});

describe("issue comments", () => {
  it("beyond 100 come from REST, at most 1000", async () => {
    const { fake, client } = setUp({ comments: Array.from({ length: 1500 }, () => fakeIssueComment()) });
    const facts = await fetchPullRequestFacts(client, "acme", "app", 1);
    expect(facts.issueComments).toHaveLength(1000);
    expect(fake.requestsTo({ path: "/repos/acme/app/issues/1/comments" })).toHaveLength(10);
    expect(facts.issueComments?.[0]).toMatchObject({ author: { login: "carol" } });
    expect(facts.issueComments?.[0]?.url).toMatch(/#issuecomment-\d+$/);
  });

  it("are absent, not empty, when that REST request fails; the other facts stay", async () => {
    const { fake, client } = setUp({
      comments: Array.from({ length: 150 }, () => fakeIssueComment()),
      threads: [fakeThread()],
    });
    fake.inject({ path: "/repos/acme/app/issues/1/comments" }, { kind: "status", status: 500 }, 4);
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const facts = await fetchPullRequestFacts(client, "acme", "app", 1);
    expect(facts.issueComments).toBeUndefined();
    expect(facts.pullRequest?.number).toBe(1);
    expect(facts.reviewThreads).toHaveLength(1);
  });

  it("drop blank bodies and keep the rest trimmed", async () => {
    const { client } = setUp({
      comments: [fakeIssueComment({ body: "  \n " }), fakeIssueComment({ body: "  kept  " })],
    });
    const facts = await fetchPullRequestFacts(client, "acme", "app", 1);
    expect(facts.issueComments?.map((comment) => comment.body)).toEqual(["kept"]);
  });
});

describe("review threads", () => {
  it("are paged 50 at a time with the cursor: 75 threads take two requests", async () => {
    const threads = Array.from({ length: 75 }, (_, index) =>
      fakeThread({ path: `file-${index}.ts`, comments: [{ author: "bob" }, { author: "alice" }] }),
    );
    const { fake, client } = setUp({ threads });
    const facts = await fetchPullRequestFacts(client, "acme", "app", 1);
    expect(facts.reviewThreads?.map((thread) => thread.path)).toEqual(threads.map((thread) => thread.path));
    expect(facts.reviewThreads?.[74]?.comments.map((comment) => comment.author?.login)).toEqual(["bob", "alice"]);
    const sent = graphqlRequests(fake, "ReviewThreads");
    expect(sent.map((request) => request.variables?.cursor ?? null)).toEqual([null, expect.any(String)]);
  });

  it("keep start_line only when GitHub sent it and diff_side only when set", async () => {
    const { client } = setUp({ threads: [fakeThread({ startLine: 4, line: 6, diffSide: "LEFT" })] });
    const facts = await fetchPullRequestFacts(client, "acme", "app", 1);
    expect(facts.reviewThreads?.[0]).toMatchObject({ start_line: 4, line: 6, diff_side: "LEFT" });
  });
});

describe("checks, rollup and decision", () => {
  const started = fakeTime(1);
  const checks: [string, FakeCheck, Record<string, unknown>][] = [
    [
      "a pending status context is completed without a conclusion",
      {
        kind: "StatusContext",
        nodeId: "SC_1",
        context: "ci/legacy",
        state: "PENDING",
        targetUrl: "https://ci/1",
        createdAt: started,
      },
      {
        id: "SC_1",
        name: "ci/legacy",
        status: "completed",
        conclusion: undefined,
        completed_at: started,
        details_url: "https://ci/1",
      },
    ],
    [
      "an erroring status context fails",
      { kind: "StatusContext", nodeId: "SC_2", context: "ci/err", state: "ERROR", targetUrl: null, createdAt: started },
      { name: "ci/err", status: "completed", conclusion: "failure" },
    ],
    [
      "a running check run is in progress",
      {
        kind: "CheckRun",
        nodeId: "CR_1",
        name: "build",
        status: "IN_PROGRESS",
        conclusion: null,
        startedAt: started,
        completedAt: null,
        detailsUrl: null,
        appSlug: "github-actions",
      },
      { id: "CR_1", name: "build", app_slug: "github-actions", status: "in_progress", conclusion: undefined },
    ],
    [
      "a conclusion outside the known list is dropped",
      {
        kind: "CheckRun",
        nodeId: "CR_2",
        name: "lint",
        status: "COMPLETED",
        conclusion: "STARTUP_FAILURE",
        startedAt: started,
        completedAt: started,
        detailsUrl: "https://ci/lint",
        appSlug: null,
      },
      { name: "lint", status: "completed", conclusion: undefined, app_slug: undefined },
    ],
  ];

  it.each(checks)("%s", async (_name, check, expected) => {
    const { pull, client } = setUp({ rollupState: "PENDING", checks: [check] });
    const facts = await fetchPullRequestFacts(client, "acme", "app", 1);
    expect(facts.checkRuns).toHaveLength(1);
    expect(facts.checkRuns?.[0]).toMatchObject({ ...expected, head_sha: pull.headRefOid });
    for (const [key, value] of Object.entries(expected))
      if (value === undefined) expect(facts.checkRuns?.[0]?.[key as "id"]).toBeUndefined();
  });

  it.each([
    ["SUCCESS", { state: "success", total_count: 0 }],
    ["ERROR", { state: "failure", total_count: 0 }],
    ["FAILURE", { state: "failure", total_count: 0 }],
    ["EXPECTED", { state: "pending", total_count: 0 }],
    [null, undefined],
  ] as const)("rollup %s maps to %j", async (state, expected) => {
    const { client } = setUp({ rollupState: state });
    const facts = await fetchPullRequestFacts(client, "acme", "app", 1);
    expect(facts.statusCheckRollup).toEqual(expected);
    expect(facts.checkRuns === undefined).toBe(state === null);
  });

  it.each([
    ["APPROVED", "approved"],
    ["CHANGES_REQUESTED", "changes_requested"],
    ["REVIEW_REQUIRED", "review_required"],
    [null, null],
  ] as const)("review decision %s maps to %s", async (decision, expected) => {
    const { client } = setUp({ reviewDecision: decision });
    expect((await fetchPullRequestFacts(client, "acme", "app", 1)).reviewDecision).toBe(expected);
  });
});

describe("review requests", () => {
  it("keep the latest request time per user, in the order users first appear; teams are left out", async () => {
    const { client } = setUp({
      requestedReviewers: ["bob", "carol"],
      requestedTeams: ["core"],
      reviewRequestEvents: [
        { login: "carol", createdAt: fakeTime(3) },
        { login: "bob", createdAt: fakeTime(5) },
        { login: "carol", createdAt: fakeTime(9) },
        { login: "carol", createdAt: fakeTime(4) },
      ],
    });
    const snapshot = await fetchPullRequestSnapshot(client, { repository: "acme/app", number: 1 });
    expect(snapshot?.review_requests).toEqual([
      { reviewer_login: "carol", requested_at: fakeTime(9) },
      { reviewer_login: "bob", requested_at: fakeTime(5) },
    ]);
    expect(snapshot?.pull_request.requested_reviewers?.map((user) => user.login)).toEqual(["bob", "carol"]);
  });
});

describe("the pull request object from GraphQL", () => {
  it("marks a merged pull request closed and merged, with its people", async () => {
    const { fake, client } = setUp({
      state: "MERGED",
      mergedAt: fakeTime(50),
      updatedAt: fakeTime(50),
      isDraft: true,
      author: "dave",
      assignees: ["erin"],
      labels: [{ name: "bug", color: "d73a4a", description: null }],
    });
    fake.setUserName("erin", "Erin E.");
    const snapshot = await fetchPullRequestSnapshot(client, { repository: "acme/app", number: 1 });
    expect(snapshot?.pull_request).toMatchObject({
      number: 1,
      state: "closed",
      merged: true,
      merged_at: fakeTime(50),
      draft: true,
      user: { login: "dave" },
      assignees: [{ login: "erin", name: "Erin E." }],
      labels: [{ name: "bug", color: "d73a4a", description: null }],
      html_url: "https://github.com/acme/app/pull/1",
    });
    expect(snapshot?.pull_request.user).not.toHaveProperty("name");
    expect(snapshot?.repository).toEqual({
      full_name: "acme/app",
      html_url: "https://github.com/acme/app",
      owner: { login: "acme" },
    });
  });
});

describe("when the facts cannot be fetched", () => {
  it("the facts are empty, a warning is written, and the snapshot carries the REST pull request only", async () => {
    const { fake, client } = setUp({ threads: [fakeThread()], reviews: [fakeReview()] });
    fake.inject({ path: "/graphql" }, { kind: "status", status: 502 }, 4);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const snapshot = await fetchPullRequestSnapshot(client, { repository: "acme/app", number: 1 });
    expect(warn).toHaveBeenCalledWith(expect.stringContaining("acme/app#1"), expect.any(String));
    expect(snapshot?.pull_request).toMatchObject({ number: 1, merged: false, additions: 10, mergeable_state: "clean" });
    expect(snapshot?.reviews).toEqual([]);
    for (const key of ["review_threads", "issue_comments", "review_requests", "check_runs", "commits"] as const) {
      expect(snapshot?.[key]).toBeUndefined();
    }
  });

  it("counts an answer in a form GitHub does not document as no facts, not as empty lists", async () => {
    const odd = async () =>
      new Response(
        JSON.stringify({ data: { repository: { pullRequest: { databaseId: 1, number: "seven", reviews: "many" } } } }),
        {
          status: 200,
          headers: { "content-type": "application/json" },
        },
      );
    const client = createGithubClient({ token: "t" }, { fetch: odd, waitUnitMs: 1, throttleId: "odd-answer" });
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    // No fact at all, and why: the sync says this pull request was not refreshed.
    await expect(fetchPullRequestFacts(client, "acme", "app", 7)).resolves.toEqual({ failure: expect.any(Error) });
  });

  it("a 404 for the REST pull request gives nothing; another failure propagates", async () => {
    const { fake, client } = setUp();
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    await expect(fetchPullRequestSnapshot(client, { repository: "acme/app", number: 99 })).resolves.toBeUndefined();

    fake.inject({ path: "/graphql" }, { kind: "status", status: 502 }, 4);
    fake.inject({ path: "/repos/acme/app/pulls/1" }, { kind: "status", status: 500 }, 4);
    await expect(fetchPullRequestSnapshot(client, { repository: "acme/app", number: 1 })).rejects.toMatchObject({
      status: 500,
    });
  });
});

describe("fetchBatchedFacts", () => {
  function batchSetUp(count: number, extra: (index: number) => FakePullRequestInput = () => ({})) {
    const fake = createFakeGithub();
    for (let index = 0; index < count; index += 1)
      fake.addPullRequest(index % 2 === 0 ? "acme/app" : "acme/lib", extra(index));
    const client = createGithubClient({ token: fake.token }, fake.transport());
    const entries = Array.from({ length: count }, (_, index) => ({
      lookup: { repository: index % 2 === 0 ? "acme/app" : "acme/lib", number: Math.floor(index / 2) + 1 },
      index: 100 + index,
    }));
    return { fake, client, entries };
  }

  it("fetches eight pull requests in one request", async () => {
    const { fake, client, entries } = batchSetUp(8);
    const results = await fetchBatchedFacts(client, entries);
    expect(graphqlRequests(fake).map((request) => [request.operationName, request.topLevelFields])).toEqual([
      ["BatchedFacts", 8],
    ]);
    expect(results.map((result) => result.index).sort()).toEqual(entries.map((entry) => entry.index));
    for (const result of results) {
      const entry = entries.find((candidate) => candidate.index === result.index)!;
      expect(result.snapshot?.repository.full_name).toBe(entry.lookup.repository);
      expect(result.snapshot?.pull_request.number).toBe(entry.lookup.number);
      expect(result.snapshot?.review_threads).toEqual([]);
    }
  });

  it("refetches on its own only the pull request whose alias has an error", async () => {
    const { fake, client, entries } = batchSetUp(8, (index) => ({ graphqlFailures: index === 3 ? 1 : 0 }));
    const results = await fetchBatchedFacts(client, entries);
    expect(graphqlRequests(fake).map((request) => [request.operationName, request.variables])).toEqual([
      ["BatchedFacts", { cursor: null }],
      ["ReviewThreads", { owner: "acme", name: "lib", number: 2, cursor: null }],
    ]);
    expect(results.at(-1)).toMatchObject({ index: 103, snapshot: { pull_request: { number: 2 } } });
    expect(results).toHaveLength(8);
  });

  it("refetches on its own a pull request with more than one page of threads", async () => {
    const { fake, client, entries } = batchSetUp(3, (index) => ({
      threads: index === 1 ? Array.from({ length: 75 }, () => fakeThread()) : [],
    }));
    const results = await fetchBatchedFacts(client, entries);
    expect(graphqlRequests(fake).map((request) => request.operationName)).toEqual([
      "BatchedFacts",
      "ReviewThreads",
      "ReviewThreads",
    ]);
    expect(results.find((result) => result.index === 101)?.snapshot?.review_threads).toHaveLength(75);
  });

  it("never batches a repository name outside the safe characters", async () => {
    const fake = createFakeGithub();
    fake.addPullRequest("acme/app");
    fake.addPullRequest("acme/we!rd");
    const client = createGithubClient({ token: fake.token }, fake.transport());
    const results = await fetchBatchedFacts(client, [
      { lookup: { repository: "acme/we!rd", number: 1 }, index: 0 },
      { lookup: { repository: "acme/app", number: 1 }, index: 1 },
    ]);
    expect(graphqlRequests(fake).map((request) => [request.operationName, request.topLevelFields])).toEqual([
      ["BatchedFacts", 1],
      ["ReviewThreads", 1],
    ]);
    expect(results.map((result) => [result.index, result.snapshot?.repository.full_name])).toEqual([
      [1, "acme/app"],
      [0, "acme/we!rd"],
    ]);
  });

  it("falls back to one request each when the batch fails, and reports a 404 as nothing", async () => {
    const { fake, client, entries } = batchSetUp(3);
    fake.inject({ operationName: "BatchedFacts" }, { kind: "status", status: 502 }, 4);
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const results = await fetchBatchedFacts(client, [
      ...entries,
      { lookup: { repository: "acme/app", number: 40 }, index: 7 },
    ]);
    expect(graphqlRequests(fake, "ReviewThreads")).toHaveLength(4);
    expect(results.find((result) => result.index === 7)?.snapshot).toBeUndefined();
    expect(results.filter((result) => result.snapshot)).toHaveLength(3);
  });
});
