import { afterEach, describe, expect, it } from "vitest";
import { isNetworkLikeError } from "./refresh";
import { fakeTime, type FakePullRequest } from "../testing/fake-github";
import { SyncHarness, type HarnessOptions } from "../testing/sync-harness";

// The pull requests are opened on 2024-01-01 and closed a day later; the test
// syncs in the middle of February, beyond the closed listing's 30 days.
const testNowMs = Date.UTC(2024, 1, 15);
const longAgo = fakeTime(24 * 60);

/** Closed (or merged) on GitHub so long ago that the closed listing no longer shows it. */
function closeLongAgo(pull: FakePullRequest, state: "CLOSED" | "MERGED"): void {
  pull.state = state;
  pull.updatedAt = longAgo;
  pull.closedAt = longAgo;
  pull.mergedAt = state === "MERGED" ? longAgo : null;
}

let h: SyncHarness;
afterEach(() => h.close());

async function syncedHarness(options: HarnessOptions = {}, repositories = ["acme/api"]): Promise<SyncHarness> {
  h = await SyncHarness.create(options);
  h.nowMs = testNowMs;
  for (const repository of repositories.slice(1)) h.fake.addPullRequest(repository);
  h.fake.addPullRequest("acme/api");
  h.fake.addPullRequest("acme/api");
  h.fake.addPullRequest("acme/api");
  await h.configure({ repositories, viewerLogin: "bob" });
  await h.sync();
  h.advance(60_000);
  return h;
}

const graphqlNumbers = (harness: SyncHarness, from: number) =>
  harness.fake.requests
    .slice(from)
    .flatMap((request) => (request.path === "/graphql" ? [request.variables?.number] : []));

describe("the refresh of stored open pull requests the listing left out", () => {
  it("stores their closed or merged state, most recently updated first", async () => {
    await syncedHarness();
    closeLongAgo(h.fake.pullRequest("acme/api", 1), "CLOSED");
    closeLongAgo(h.fake.pullRequest("acme/api", 2), "MERGED");
    const before = h.fake.requests.length;

    await expect(h.sync({ force: true })).resolves.toEqual({ status: "synced" });

    expect(await h.pullRequestStates()).toEqual({
      "acme/api#1": { state: "closed", merged_at: null },
      "acme/api#2": { state: "closed", merged_at: longAgo },
      "acme/api#3": { state: "open", merged_at: null },
    });
    // Stored versions: #2 was updated after #1.
    expect(graphqlNumbers(h, before)).toEqual([2, 1]);
    expect((await h.runs()).at(-1)).toMatchObject({
      scanned_pull_requests: 3,
      ingested_pull_requests: 2,
      ignored_pull_requests: 1,
    });
    // Once stored as closed they are not fetched again.
    const again = h.fake.requests.length;
    await h.sync({ force: true });
    expect(graphqlNumbers(h, again)).toEqual([]);
  });

  it("leaves one alone that GitHub no longer knows (404)", async () => {
    await syncedHarness();
    const repository = h.fake.repository("acme/api")!;
    repository.pullRequests.splice(0, 1);

    await expect(h.sync({ force: true })).resolves.toEqual({ status: "synced" });
    expect(h.fake.requestsTo({ path: "/repos/acme/api/pulls/1" }).map((request) => request.status)).toEqual([404]);
    expect((await h.pullRequestStates())["acme/api#1"]).toEqual({ state: "open", merged_at: null });
    expect(h.warnings).toEqual([]);
  });

  it("leaves one alone whose repository is no longer watched, without a request", async () => {
    await syncedHarness({}, ["acme/api", "acme/old"]);
    closeLongAgo(h.fake.pullRequest("acme/old", 1), "MERGED");
    await h.configure({ repositories: ["acme/api"], viewerLogin: "bob" });
    const before = h.fake.requests.length;

    await expect(h.sync({ force: true })).resolves.toEqual({ status: "synced" });
    const sent = h.fake.requests.slice(before);
    expect(sent.filter((request) => request.path.includes("/old") || request.variables?.name === "old")).toEqual([]);
    expect((await h.pullRequestStates())["acme/old#1"]).toEqual({ state: "open", merged_at: null });
  });

  it("only warns when fetching one times out", async () => {
    // Long enough for any answer of the fake on a busy machine, short enough for four attempts of two requests.
    await syncedHarness({ transport: { timeoutMs: 150 } });
    closeLongAgo(h.fake.pullRequest("acme/api", 1), "CLOSED");
    h.fake.inject({ path: "/graphql" }, { kind: "delay", ms: 5000 }, 100);
    h.fake.inject({ path: "/repos/acme/api/pulls/1" }, { kind: "delay", ms: 5000 }, 100);

    await expect(h.sync({ force: true })).resolves.toEqual({ status: "synced" });
    expect(h.warnings).toHaveLength(1);
    const [text, error] = h.warnings[0]!;
    expect(text).toBe("Skipping refresh for known pull request acme/api#1:");
    expect(String((error as Error).message)).toMatch(/timed out/);
    expect((await h.pullRequestStates())["acme/api#1"]).toEqual({ state: "open", merged_at: null });
    expect((await h.runs()).at(-1)).toMatchObject({ status: "succeeded", scanned_pull_requests: 2 });
  });

  it("fails the run on any other failure", async () => {
    await syncedHarness();
    const pull = h.fake.pullRequest("acme/api", 1);
    closeLongAgo(pull, "CLOSED");
    pull.graphqlFailures = 10;
    h.fake.inject({ path: "/repos/acme/api/pulls/1" }, { kind: "status", status: 500 }, 100);

    await expect(h.sync({ force: true })).rejects.toMatchObject({ cause: { status: 500 } });
    expect((await h.runs()).at(-1)).toMatchObject({ status: "failed", error: expect.stringMatching(/^Server Error/) });
    expect((await h.pullRequestStates())["acme/api#1"]).toEqual({ state: "open", merged_at: null });
  });
});

describe("isNetworkLikeError", () => {
  const named = (name: string, message: string) => Object.assign(new Error(message), { name });
  it.each([
    [new Error("GitHub did not answer within 15 seconds; the request timed out."), true],
    [new TypeError("Failed to fetch"), true],
    [new TypeError("Load failed"), true],
    [named("AbortError", "The operation was aborted."), true],
    [{ message: "NetworkError when attempting to fetch resource." }, true],
    ["connection timeout", true],
    [new Error("Server Error"), false],
    [Object.assign(new Error("Not Found"), { status: 404 }), false],
    [{ message: 42, toString: (): string => "network down" }, true],
    [null, false],
    [undefined, false],
  ])("%s: %s", (error, expected) => {
    expect(isNetworkLikeError(error)).toBe(expected);
  });
});
