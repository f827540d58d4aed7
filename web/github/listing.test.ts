import { afterEach, describe, expect, it, vi } from "vitest";
import { buildSearchQuery, issueQueryMessage } from "./listing";
import { isUnchangedEntry, type PullRequestSnapshot } from "../store/ingest/snapshot";
import { createPullRequestSource } from "./source";
import { createFakeGithub, fakeTime, type FakeGithub } from "./testing/fake-github";

// 2024-03-01T00:00:00Z; fakeTime counts minutes from the start of 2024.
const now = Date.UTC(2024, 2, 1);
const dayMinutes = 24 * 60;
const minutesToNow = (now - Date.UTC(2024, 0, 1)) / 60_000;

function sourceFor(fake: FakeGithub, repositories: string[], extra: { maxPullRequests?: number } = {}) {
  return createPullRequestSource({
    token: fake.token,
    repositories,
    apiBaseUrl: fake.apiBaseUrl(),
    transport: fake.transport(),
    now: () => now,
    ...extra,
  });
}

function keys(snapshots: readonly PullRequestSnapshot[]): string[] {
  return snapshots.map((snapshot) => `${snapshot.repository.full_name}#${snapshot.pull_request.number}`);
}

/** Every listed pull request as already stored at its current version. */
function allKnown(fake: FakeGithub): Record<string, string> {
  const known: Record<string, string> = {};
  for (const repository of fake.repositories) {
    for (const pull of repository.pullRequests) known[`${repository.fullName}#${pull.number}`] = pull.updatedAt;
  }
  return known;
}

afterEach(() => {
  vi.restoreAllMocks();
});

describe("buildSearchQuery", () => {
  it.each([
    [
      "is:open user-review-requested:@me",
      ["a/b", "c/d"],
      "is:open user-review-requested:@me is:pr (repo:a/b OR repo:c/d)",
    ],
    ["is:open user-review-requested:@me", ["a/b"], "is:open user-review-requested:@me is:pr repo:a/b"],
    ["  type:pr author:x  ", ["a/b"], "type:pr author:x repo:a/b"],
    ["is:pull-request label:bug", ["a/b"], "is:pull-request label:bug repo:a/b"],
    ["org:acme is:open", ["a/b"], "org:acme is:open is:pr"],
    ["user:octo", ["a/b"], "user:octo is:pr"],
    ["REPO:x/y IS:PR", ["a/b"], "REPO:x/y IS:PR"],
    ["is:open", [], "is:open is:pr"],
    // "prs" is not "pr": the qualifier must end at a word boundary.
    ["is:prs", ["a/b"], "is:prs is:pr repo:a/b"],
  ])("%j over %j gives %j", (query, repositories, expected) => {
    expect(buildSearchQuery(query, repositories)).toBe(expected);
  });

  it.each(["is:issue", "-is:issue is:open", "TYPE:ISSUE"])("refuses the issue query %j", (query) => {
    expect(() => buildSearchQuery(query, ["a/b"])).toThrow(issueQueryMessage);
  });
});

describe("repository mode", () => {
  it("lists the 200 oldest of 250 open pull requests in exactly two page requests", async () => {
    const fake = createFakeGithub();
    // Creation order differs from number order, so the sort is GitHub's, not ours.
    for (let index = 0; index < 250; index += 1) {
      fake.addPullRequest("acme/app", { number: index + 1, createdAt: fakeTime((index * 37) % 250) });
    }
    const expected = [...fake.repository("acme/app")!.pullRequests]
      .sort((a, b) => (a.createdAt < b.createdAt ? -1 : 1))
      .slice(0, 200)
      .map((pull) => `acme/app#${pull.number}`);
    const source = sourceFor(fake, ["acme/app"]);
    const listed = await source.listOpenPullRequests({ knownPullRequestVersions: allKnown(fake) });
    expect(keys(listed)).toEqual(expected);
    expect(listed.every(isUnchangedEntry)).toBe(true);
    const openPages = fake.requestsTo({ path: "/repos/acme/app/pulls" });
    expect(
      openPages.map((request) => [
        request.query.get("state"),
        request.query.get("sort"),
        request.query.get("direction"),
      ]),
    ).toEqual([
      ["open", "created", "asc"],
      ["open", "created", "asc"],
    ]);
    // Unchanged entries cost no fact request.
    expect(fake.requestsTo({ path: "/graphql" })).toHaveLength(0);
  });

  it("adds the 20 most recently updated pull requests closed within the look-back, stopping early", async () => {
    const fake = createFakeGithub();
    fake.addPullRequest("acme/app", { number: 1 });
    for (let index = 0; index < 25; index += 1) {
      fake.addPullRequest("acme/app", {
        number: 10 + index,
        state: "CLOSED",
        updatedAt: fakeTime(minutesToNow - (index + 1) * dayMinutes),
      });
    }
    fake.addPullRequest("acme/app", {
      number: 99,
      state: "MERGED",
      updatedAt: fakeTime(minutesToNow - 31 * dayMinutes),
    });
    const source = sourceFor(fake, ["acme/app"]);
    const listed = await source.listPullRequests({ knownPullRequestVersions: allKnown(fake) });
    expect(keys(listed)).toEqual(["acme/app#1", ...Array.from({ length: 20 }, (_, index) => `acme/app#${10 + index}`)]);
    expect(
      fake.requestsTo({ path: "/repos/acme/app/pulls" }).filter((request) => request.query.get("state") === "closed"),
    ).toHaveLength(1);
  });

  it("does not list a pull request last updated before the look-back", async () => {
    const fake = createFakeGithub();
    fake.addPullRequest("acme/app", {
      number: 5,
      state: "MERGED",
      updatedAt: fakeTime(minutesToNow - 31 * dayMinutes),
    });
    fake.addPullRequest("acme/app", {
      number: 6,
      state: "MERGED",
      updatedAt: fakeTime(minutesToNow - 29 * dayMinutes),
    });
    const listed = await sourceFor(fake, ["acme/app"]).listPullRequests();
    expect(keys(listed)).toEqual(["acme/app#6"]);
    expect(listed[0]?.pull_request).toMatchObject({ merged: true, state: "closed" });
  });

  it("keeps one entry for a pull request met in both lists, in its first place with the later content", async () => {
    const fake = createFakeGithub();
    for (let number = 1; number <= 3; number += 1) fake.addPullRequest("acme/app", { number });
    // Pull request 2 is closed on GitHub between the open and the closed list.
    let openServed!: () => void;
    const served = new Promise<void>((resolve) => {
      openServed = resolve;
    });
    fake.hooks.before = async (request) => {
      if (request.query.get("state") === "closed") await served;
    };
    fake.hooks.after = (request) => {
      if (request.query.get("state") !== "open") return;
      Object.assign(fake.pullRequest("acme/app", 2), { state: "CLOSED", updatedAt: fakeTime(minutesToNow - 60) });
      openServed();
    };
    const listed = await sourceFor(fake, ["acme/app"]).listPullRequests();
    expect(keys(listed)).toEqual(["acme/app#1", "acme/app#2", "acme/app#3"]);
    expect(listed[1]?.pull_request.state).toBe("closed");
  });

  it("skips a pull request that a page shift repeats on the next page", async () => {
    const fake = createFakeGithub();
    for (let number = 1; number <= 150; number += 1) {
      fake.addPullRequest("acme/app", { number, state: "CLOSED", updatedAt: fakeTime(minutesToNow - 1000 - number) });
    }
    fake.addPullRequest("acme/app", { number: 200, state: "OPEN", updatedAt: fakeTime(1) });
    fake.hooks.after = (request) => {
      if (request.query.get("state") !== "closed" || request.query.get("page") !== null) return;
      // Closing another pull request now pushes every closed one down a place.
      Object.assign(fake.pullRequest("acme/app", 200), { state: "CLOSED", updatedAt: fakeTime(minutesToNow - 10) });
    };
    const source = createPullRequestSource({
      token: fake.token,
      repositories: ["acme/app"],
      transport: fake.transport(),
      now: () => now,
      maxPullRequests: 150,
      closedLookbackDays: 400,
    });
    const listed = await source.listPullRequests({ knownPullRequestVersions: allKnown(fake) });
    const numbers = listed.map((snapshot) => snapshot.pull_request.number);
    expect(new Set(numbers).size).toBe(numbers.length);
    expect(numbers.filter((number) => number <= 150)).toEqual(Array.from({ length: 150 }, (_, index) => index + 1));
  });

  it("fetches facts for changed pull requests only and keeps the list order of the repositories", async () => {
    const fake = createFakeGithub();
    fake.addPullRequest("acme/zeta", { number: 1 });
    fake.addPullRequest("acme/alpha", { number: 1, updatedAt: fakeTime(500) });
    fake.addPullRequest("acme/alpha", { number: 2 });
    const known = { ...allKnown(fake), "acme/alpha#1": fakeTime(400) };
    const listed = await sourceFor(fake, ["acme/zeta", "bad", "acme/alpha"]).listPullRequests({
      knownPullRequestVersions: known,
    });
    expect(keys(listed)).toEqual(["acme/zeta#1", "acme/alpha#1", "acme/alpha#2"]);
    expect(listed.map((snapshot) => isUnchangedEntry(snapshot))).toEqual([true, false, true]);
    expect(fake.requestsTo({ path: "/graphql" }).map((request) => request.variables)).toEqual([
      { owner: "acme", name: "alpha", number: 1, cursor: null },
    ]);
    const changed = listed[1]!;
    expect(changed).toMatchObject({
      pull_request: { additions: 10, changed_files: 1, merged: false },
      review_threads: [],
    });
  });

  it("still yields a snapshot from the list item when the facts fail, and warns", async () => {
    const fake = createFakeGithub();
    fake.addPullRequest("acme/app", { number: 1 });
    fake.inject({ path: "/graphql" }, { kind: "status", status: 503 }, 4);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const [snapshot] = await sourceFor(fake, ["acme/app"]).listOpenPullRequests();
    expect(snapshot).toMatchObject({ pull_request: { number: 1, merged: false }, reviews: [] });
    expect(snapshot && !isUnchangedEntry(snapshot) && snapshot.review_threads).toBeUndefined();
    expect(warn).toHaveBeenCalled();
  });

  it("fails the listing when a list request fails with a server error", async () => {
    const fake = createFakeGithub();
    fake.addPullRequest("acme/app");
    fake.inject({ path: "/repos/acme/app/pulls" }, { kind: "status", status: 500 }, 20);
    await expect(sourceFor(fake, ["acme/app"]).listPullRequests()).rejects.toMatchObject({ status: 500 });
  });

  it("names repository pages on the Enterprise server's web host", async () => {
    const fake = createFakeGithub({ flavour: "enterprise" });
    fake.addPullRequest("acme/app");
    const source = createPullRequestSource({
      token: fake.token,
      repositories: ["acme/app"],
      apiBaseUrl: "https://ghe.corp.example/api/v3",
      transport: fake.transport(),
    });
    const [snapshot] = await source.listOpenPullRequests();
    expect(snapshot?.repository.html_url).toBe("https://ghe.corp.example/acme/app");
    expect(snapshot?.pull_request.html_url).toBe("https://ghe.corp.example/acme/app/pull/1");
  });
});

describe("review requests to the viewer's teams", () => {
  // "core" is the viewer's team, "infra" is not; #1 asks the viewer, #2 the team, #3 another team, #4 both.
  function teamFake() {
    const fake = createFakeGithub({ viewerLogin: "me", viewerTeams: ["acme/core"] });
    fake.addPullRequest("acme/app", { requestedReviewers: ["me"], updatedAt: fakeTime(1004) });
    fake.addPullRequest("acme/app", { requestedTeams: ["core"], updatedAt: fakeTime(1003) });
    fake.addPullRequest("acme/app", { requestedTeams: ["infra"], updatedAt: fakeTime(1002) });
    fake.addPullRequest("acme/app", {
      requestedReviewers: ["me"],
      requestedTeams: ["core"],
      updatedAt: fakeTime(1001),
    });
    return fake;
  }

  it.each([
    // GitHub's qualifier takes an org/team name; @me names no team and finds nothing.
    ["is:open team-review-requested:@me", []],
    ["is:open team-review-requested:acme/core", ["acme/app#2", "acme/app#4"]],
    ["is:open user-review-requested:@me", ["acme/app#1", "acme/app#4"]],
    // The team recipe: the viewer's own requests and those to the viewer's teams.
    ["is:open review-requested:@me", ["acme/app#1", "acme/app#2", "acme/app#4"]],
  ])("%j finds %j", async (searchQuery, expected) => {
    const listed = await sourceFor(teamFake(), ["acme/app"]).listPullRequests({ searchQuery });
    expect(keys(listed).sort()).toEqual(expected);
  });
});

describe("search mode", () => {
  function searchFake(count: number) {
    const fake = createFakeGithub({ viewerLogin: "me" });
    for (let index = 0; index < count; index += 1) {
      fake.addPullRequest(index % 2 === 0 ? "acme/app" : "acme/lib", {
        requestedReviewers: ["me"],
        updatedAt: fakeTime(1000 + index),
      });
    }
    return fake;
  }

  it("fetches 20 changed pull requests in three GraphQL requests of 8, 8 and 4", async () => {
    const fake = searchFake(20);
    const source = sourceFor(fake, ["acme/app", "acme/lib"]);
    const listed = await source.listPullRequests({ searchQuery: "  is:open user-review-requested:@me " });
    expect(listed).toHaveLength(20);
    const search = fake.requestsTo({ path: "/search/issues" });
    expect(search.map((request) => Object.fromEntries(request.query))).toEqual([
      {
        q: "is:open user-review-requested:@me is:pr (repo:acme/app OR repo:acme/lib)",
        sort: "updated",
        order: "desc",
        advanced_search: "true",
        per_page: "100",
        page: "1",
      },
    ]);
    const graphql = fake.requestsTo({ path: "/graphql" });
    expect(graphql.map((request) => [request.operationName, request.topLevelFields])).toEqual([
      ["BatchedFacts", 8],
      ["BatchedFacts", 8],
      ["BatchedFacts", 4],
    ]);
    // Newest update first, as GitHub ranked them.
    const updated = listed.map((snapshot) => snapshot.pull_request.updated_at ?? "");
    expect(updated).toEqual([...updated].sort().reverse());
  });

  // Facts are fetched only for what the store does not hold at its version.
  it.each([
    { matching: 44, stored: 0, pages: ["1"], listed: 44, cut: undefined, fetched: 44 },
    { matching: 200, stored: 150, pages: ["1", "2", "3"], listed: 200, cut: undefined, fetched: 50 },
    { matching: 260, stored: 0, pages: ["1", "2", "3"], listed: 250, cut: 260, fetched: 250 },
  ])(
    "collects $matching matches in pages of 100 up to 250 ($stored stored before)",
    async ({ matching, stored, pages, listed, cut, fetched }) => {
      const fake = searchFake(matching);
      // The oldest ones are stored at their current version.
      const known = Object.fromEntries(
        Object.entries(allKnown(fake))
          .sort(([, a], [, b]) => a.localeCompare(b))
          .slice(0, stored),
      );
      const cuts: number[] = [];
      const snapshots = await sourceFor(fake, ["acme/app", "acme/lib"]).listPullRequests({
        searchQuery: "is:open user-review-requested:@me",
        knownPullRequestVersions: known,
        onSearchCut: (count) => cuts.push(count),
      });
      const search = fake.requestsTo({ path: "/search/issues" });
      expect(search.map((request) => [request.query.get("per_page"), request.query.get("page")])).toEqual(
        pages.map((page) => ["100", page]),
      );
      expect(snapshots).toHaveLength(listed);
      expect(new Set(keys(snapshots)).size).toBe(listed);
      expect(snapshots.filter((snapshot) => !isUnchangedEntry(snapshot))).toHaveLength(fetched);
      expect(cuts).toEqual(cut === undefined ? [] : [cut]);
      // The newest ones are kept: the cut leaves out only the oldest updates.
      const updated = snapshots.map((snapshot) => snapshot.pull_request.updated_at ?? "");
      expect(updated).toEqual([...updated].sort().reverse());
      expect(updated[0]).toBe(fakeTime(1000 + matching - 1));
    },
  );

  it("sends no GraphQL request when every listed pull request is unchanged", async () => {
    const fake = searchFake(20);
    const listed = await sourceFor(fake, ["acme/app", "acme/lib"]).listPullRequests({
      searchQuery: "is:open user-review-requested:@me",
      knownPullRequestVersions: allKnown(fake),
    });
    expect(listed).toHaveLength(20);
    expect(listed.every(isUnchangedEntry)).toBe(true);
    expect(listed[0]?.pull_request).toEqual({ number: listed[0]?.pull_request.number, updated_at: expect.any(String) });
    expect(fake.requestsTo({ path: "/graphql" })).toHaveLength(0);
  });

  it("refetches an entry whose listed update is later than the stored one", async () => {
    const fake = searchFake(3);
    const known = allKnown(fake);
    known["acme/lib#1"] = fakeTime(0);
    const listed = await sourceFor(fake, ["acme/app", "acme/lib"]).listPullRequests({
      searchQuery: "is:open",
      knownPullRequestVersions: known,
    });
    expect(listed.filter((snapshot) => !isUnchangedEntry(snapshot)).map((snapshot) => keys([snapshot])[0])).toEqual([
      "acme/lib#1",
    ]);
  });

  it("keeps watched repositories in any letter case under GitHub's spelling and drops the others", async () => {
    const fake = createFakeGithub();
    fake.addPullRequest("Acme/App", { updatedAt: fakeTime(30) });
    fake.addPullRequest("other/repo", { updatedAt: fakeTime(20) });
    const listed = await sourceFor(fake, ["acme/app"]).listPullRequests({ searchQuery: "org:acme OR org:other" });
    expect(keys(listed)).toEqual(["Acme/App#1"]);
    expect(listed[0]?.repository).toEqual({
      full_name: "Acme/App",
      html_url: "https://github.com/Acme/App",
      owner: { login: "Acme" },
    });
  });

  it("leaves out a pull request whose facts fail and whose REST request answers 404", async () => {
    const fake = searchFake(3);
    const missing = fake.pullRequest("acme/app", 2);
    missing.graphqlFailures = 2;
    fake.inject({ path: "/repos/acme/app/pulls/2" }, { kind: "status", status: 404 }, 1);
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const listed = await sourceFor(fake, ["acme/app", "acme/lib"]).listPullRequests({ searchQuery: "is:open" });
    expect(keys(listed)).toEqual(["acme/lib#1", "acme/app#1"]);
  });

  it("fails the listing when a fallback REST request fails otherwise", async () => {
    const fake = searchFake(3);
    fake.pullRequest("acme/app", 2).graphqlFailures = 2;
    fake.inject({ path: "/repos/acme/app/pulls/2" }, { kind: "status", status: 500 }, 4);
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    await expect(
      sourceFor(fake, ["acme/app", "acme/lib"]).listPullRequests({ searchQuery: "is:open" }),
    ).rejects.toMatchObject({ status: 500 });
  });

  it("refuses an issue query before sending anything", async () => {
    const fake = searchFake(1);
    await expect(sourceFor(fake, ["acme/app"]).listPullRequests({ searchQuery: "-is:issue" })).rejects.toThrow(
      issueQueryMessage,
    );
    expect(fake.requests).toHaveLength(0);
  });

  it("honours a smaller cap", async () => {
    const fake = searchFake(10);
    const listed = await sourceFor(fake, ["acme/app", "acme/lib"], { maxPullRequests: 3 }).listPullRequests({
      searchQuery: "is:open",
    });
    expect(listed).toHaveLength(3);
    expect(fake.requestsTo({ path: "/search/issues" })[0]?.query.get("per_page")).toBe("3");
  });
});
