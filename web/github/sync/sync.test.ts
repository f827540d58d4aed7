import { afterAll, afterEach, beforeEach, describe, expect, it } from "vitest";
import { missingGithubTokenMessage } from "../../store/vault";
import { boardFilterFingerprint } from "../../store/read-models/scope";
import { createReadModelOperations } from "../../store/read-models/operations";
import { readGithubSettings } from "../../store/settings/store";
import { stableId } from "../../store/ids";
import { runOpenSequence } from "../../store/open";
import { cleanupTestDrivers, testDrivers } from "../../store/testing/drivers";
import { writeMutex } from "../../store/write-mutex";
import { lostRepositoriesText, missingApiBaseText, syncFingerprint, syncSuccessBareKey, syncSuccessKey } from ".";
import { fakeReview, fakeTime } from "../testing/fake-github";
import { GithubSyncError } from "../github-failure";
import { harnessStartMs, settle, SyncHarness, type ClosableDatabase } from "../testing/sync-harness";

const repositories = ["acme/api", "acme/web"];
const minute = 60_000;

let h: SyncHarness;

beforeEach(async () => {
  h = await SyncHarness.create();
});

afterEach(() => h.close());

function seedTwoRepositories(harness: SyncHarness): void {
  harness.fake.addPullRequest("acme/api", {
    reviews: [fakeReview({ author: "carol" }), fakeReview({ author: "dave" })],
  });
  harness.fake.addPullRequest("acme/api", { labels: [{ name: "hot", color: "ff0000", description: null }] });
  harness.fake.addPullRequest("acme/web", { reviews: [fakeReview({ author: "carol" })] });
}

async function configured(harness: SyncHarness): Promise<void> {
  seedTwoRepositories(harness);
  await harness.configure({ repositories, viewerLogin: "bob" });
}

/** Fails every listing request with a server error until the faults are cleared. */
function breakListing(harness: SyncHarness): void {
  harness.fake.inject({ path: /^\/repos\/[^/]+\/[^/]+\/pulls$/ }, { kind: "status", status: 500 }, 1000);
}

interface GateCase {
  readonly name: string;
  readonly arrange: (harness: SyncHarness) => Promise<void>;
  /** The calls under test; each outcome is a status or "error: <message>". */
  readonly act: (harness: SyncHarness) => Promise<string[]>;
  readonly outcomes: (string | RegExp)[];
  /** Run rows in the store once the calls have settled. */
  readonly runRows: number;
  readonly sendsRequests: boolean;
}

const serverError = /^error: Server Error/;
const badCredentials = /^error: Bad credentials/;
const once = (request?: Parameters<SyncHarness["sync"]>[0]) => async (harness: SyncHarness) => [
  await settle(harness.sync(request)),
];

/** A synced store whose settings were then lost, as a remade settings table leaves it; the vault keeps the token. */
async function settingsLost(harness: SyncHarness): Promise<void> {
  await configured(harness);
  await harness.sync();
  await harness.raw.execute("delete from app_settings");
  harness.reload();
}

const gateCases: GateCase[] = [
  {
    name: "no repository configured over a store that holds pull requests: said, not synced",
    arrange: settingsLost,
    act: once({ force: true }),
    outcomes: [`error: ${lostRepositoriesText(3)}`],
    runRows: 1,
    sendsRequests: false,
  },
  {
    name: "no repository configured (a stored token does not count)",
    arrange: async (harness) => harness.vaultClient.writeGithubToken(harness.raw, harness.fake.token),
    act: once(),
    outcomes: ["no-credentials"],
    runRows: 0,
    sendsRequests: false,
  },
  {
    name: "repositories without a token in the vault",
    arrange: async (harness) => harness.configure({ repositories, token: null }),
    act: once(),
    outcomes: [`error: ${missingGithubTokenMessage}`],
    runRows: 0,
    sendsRequests: false,
  },
  {
    name: "a success two minutes ago, remembered by the page",
    arrange: async (harness) => {
      await configured(harness);
      await harness.sync();
      harness.advance(2 * minute);
    },
    act: once(),
    outcomes: ["already-fresh"],
    runRows: 1,
    sendsRequests: false,
  },
  {
    name: "a success two minutes ago, stored by an earlier page",
    arrange: async (harness) => {
      await configured(harness);
      await harness.sync();
      harness.reload();
      harness.advance(2 * minute);
    },
    act: once(),
    outcomes: ["already-fresh"],
    runRows: 1,
    sendsRequests: false,
  },
  {
    name: "a filtered success, stored by an earlier page",
    arrange: async (harness) => {
      await configured(harness);
      await harness.sync({ githubSearchQuery: "is:open label:hot" });
      harness.reload();
      harness.advance(4 * minute);
    },
    act: once({ githubSearchQuery: "is:open label:hot" }),
    outcomes: ["already-fresh"],
    runRows: 1,
    sendsRequests: false,
  },
  {
    name: "a success exactly five minutes ago",
    arrange: async (harness) => {
      await configured(harness);
      await harness.sync();
      harness.advance(5 * minute);
    },
    act: once(),
    outcomes: ["synced"],
    runRows: 2,
    sendsRequests: true,
  },
  {
    name: "a remembered success stamped in the future (the clock was set back)",
    arrange: async (harness) => {
      await configured(harness);
      await harness.sync();
      harness.advance(-60 * minute);
    },
    act: once(),
    outcomes: ["synced"],
    runRows: 2,
    sendsRequests: true,
  },
  {
    name: "a stored success stamped in the future (the clock was set back)",
    arrange: async (harness) => {
      await configured(harness);
      await harness.sync();
      harness.reload();
      harness.advance(-1000);
    },
    act: once(),
    outcomes: ["synced"],
    runRows: 2,
    sendsRequests: true,
  },
  {
    name: "a filtered call after an unfiltered success",
    arrange: async (harness) => {
      await configured(harness);
      await harness.sync();
      harness.reload();
    },
    act: once({ githubSearchQuery: "is:open label:hot" }),
    outcomes: ["synced"],
    runRows: 2,
    sendsRequests: true,
  },
  {
    name: "a failure 30 seconds ago",
    arrange: async (harness) => {
      await configured(harness);
      breakListing(harness);
      await settle(harness.sync());
      await harness.idle();
      harness.fake.clearFaults();
      harness.advance(30_000);
    },
    act: once(),
    outcomes: [serverError],
    runRows: 1,
    sendsRequests: false,
  },
  {
    name: "a failure 61 seconds ago",
    arrange: async (harness) => {
      await configured(harness);
      breakListing(harness);
      await settle(harness.sync());
      await harness.idle();
      harness.fake.clearFaults();
      harness.advance(61_000);
    },
    act: once(),
    outcomes: ["synced"],
    runRows: 2,
    sendsRequests: true,
  },
  {
    name: "a failure stamped in the future (the clock was set back)",
    arrange: async (harness) => {
      await configured(harness);
      breakListing(harness);
      await settle(harness.sync());
      await harness.idle();
      harness.fake.clearFaults();
      harness.advance(-10 * minute);
    },
    act: once(),
    outcomes: ["synced"],
    runRows: 2,
    sendsRequests: true,
  },
  {
    name: "a forced call after a fresh success",
    arrange: async (harness) => {
      await configured(harness);
      await harness.sync();
      harness.advance(minute);
    },
    act: once({ force: true }),
    outcomes: ["synced"],
    runRows: 2,
    sendsRequests: true,
  },
  {
    name: "a forced call after a fresh failure",
    arrange: async (harness) => {
      await configured(harness);
      breakListing(harness);
      await settle(harness.sync());
      await harness.idle();
      harness.fake.clearFaults();
      harness.advance(1000);
    },
    act: once({ force: true }),
    outcomes: ["synced"],
    runRows: 2,
    sendsRequests: true,
  },
  {
    name: "a new token of the same length after a fresh success",
    arrange: async (harness) => {
      await configured(harness);
      await harness.sync();
      const token = harness.fake.token;
      await harness.settings.saveDesktopGithubSettings({
        token: `${token.slice(0, -1)}${token.endsWith("x") ? "y" : "x"}`,
        repositories: repositories.join(","),
        viewerLogin: "bob",
      });
      harness.advance(minute);
    },
    // The fake refuses the new token: the call ran, which is the point.
    act: once(),
    outcomes: [badCredentials],
    runRows: 2,
    sendsRequests: true,
  },
  {
    name: "saved GitHub settings that keep the scope, after a fresh success",
    arrange: async (harness) => {
      await configured(harness);
      await harness.sync();
      await harness.settings.saveDesktopGithubSettings({ repositories: repositories.join(","), viewerLogin: "bob" });
      harness.advance(minute);
    },
    act: once(),
    outcomes: ["already-fresh"],
    runRows: 1,
    sendsRequests: false,
  },
  {
    name: "saved GitHub settings after a fresh failure",
    arrange: async (harness) => {
      await configured(harness);
      breakListing(harness);
      await settle(harness.sync());
      await harness.idle();
      harness.fake.clearFaults();
      await harness.settings.saveDesktopGithubSettings({ repositories: repositories.join(","), viewerLogin: "bob" });
    },
    act: once(),
    outcomes: ["synced"],
    runRows: 2,
    sendsRequests: true,
  },
  {
    name: "two calls of one scope at once",
    arrange: configured,
    act: (harness) => Promise.all([settle(harness.sync()), settle(harness.sync())]),
    outcomes: ["synced", "synced"],
    runRows: 1,
    sendsRequests: true,
  },
  {
    name: "a second call while the first one's run waits for GitHub",
    arrange: configured,
    act: async (harness) => {
      const held = harness.hold();
      const first = settle(harness.sync());
      await held.reached;
      const second = settle(harness.sync());
      held.release();
      return Promise.all([first, second]);
    },
    outcomes: ["synced", "synced"],
    runRows: 1,
    sendsRequests: true,
  },
  {
    name: "a forced call joins the run in flight",
    arrange: configured,
    act: async (harness) => {
      const held = harness.hold();
      const first = settle(harness.sync());
      await held.reached;
      const forced = settle(harness.sync({ force: true }));
      held.release();
      return Promise.all([first, forced]);
    },
    outcomes: ["synced", "synced"],
    runRows: 1,
    sendsRequests: true,
  },
  {
    name: "a failing run in flight fails its joined callers with its error",
    arrange: async (harness) => {
      await configured(harness);
      breakListing(harness);
    },
    act: async (harness) => {
      const held = harness.hold();
      const first = settle(harness.sync());
      await held.reached;
      const joined = settle(harness.sync({ force: true }));
      held.release();
      return Promise.all([first, joined]);
    },
    outcomes: [serverError, serverError],
    runRows: 1,
    sendsRequests: true,
  },
  {
    name: "a call with a new token of the same length does not join the old token's run",
    arrange: configured,
    act: async (harness) => {
      const held = harness.hold();
      const first = settle(harness.sync());
      await held.reached;
      const token = harness.fake.token;
      await harness.vaultClient.writeGithubToken(
        harness.raw,
        `${token.slice(0, -1)}${token.endsWith("x") ? "y" : "x"}`,
      );
      const second = settle(harness.sync());
      held.release();
      return Promise.all([first, second]);
    },
    outcomes: ["synced", badCredentials],
    runRows: 2,
    sendsRequests: true,
  },
];

describe("the gate", () => {
  it.each(gateCases)("$name", async (gateCase) => {
    await gateCase.arrange(h);
    const requestsBefore = h.fake.requests.length;
    const outcomes = await gateCase.act(h);
    expect(outcomes).toHaveLength(gateCase.outcomes.length);
    gateCase.outcomes.forEach((expected, index) => {
      if (typeof expected === "string") expect(outcomes[index]).toBe(expected);
      else expect(outcomes[index]).toMatch(expected);
    });
    expect(await h.runs()).toHaveLength(gateCase.runRows);
    expect(h.fake.requests.length > requestsBefore).toBe(gateCase.sendsRequests);
  });

  it("asks for the API base, and sends no token, when the watched repositories came from an Enterprise host", async () => {
    h.close();
    h = await SyncHarness.create({ fake: { flavour: "enterprise" } });
    seedTwoRepositories(h);
    const apiBaseUrl = h.fake.apiBaseUrl("https://ghe.example.com");
    await h.configure({ repositories, viewerLogin: "bob", apiBaseUrl });
    expect(await h.sync()).toEqual({ status: "synced" });
    // The API base lost, the repositories entered again without it.
    await h.configure({ repositories, viewerLogin: "bob" });
    h.reload();
    const requestsBefore = h.fake.requests.length;

    const outcome = await settle(h.sync({ force: true }));

    const host = new URL(h.fake.webOrigin).host;
    expect(outcome).toBe(`error: ${missingApiBaseText("acme/api", host)}`);
    expect(h.fake.requests.length).toBe(requestsBefore);
    // Saying which base it is lets the sync go on.
    await h.configure({ repositories, viewerLogin: "bob", apiBaseUrl });
    expect(await h.sync({ force: true })).toEqual({ status: "synced" });
  });

  it("a gated failure is the very value the run raised: its sentence, with the client's error as its cause", async () => {
    await configured(h);
    breakListing(h);
    const first = await h.engine.runGithubSync(h.database).catch((error: unknown) => error);
    h.advance(59_999);
    const repeated = await h.engine.runGithubSync(h.database).catch((error: unknown) => error);
    expect(first).toBeInstanceOf(GithubSyncError);
    expect((first as Error).cause).toMatchObject({ status: 500 });
    expect(repeated).toBe(first);
  });

  it("a missing token leaves no failure behind: once stored, the next call runs at once", async () => {
    seedTwoRepositories(h);
    await h.configure({ repositories, token: null });
    await expect(h.sync()).rejects.toThrow(missingGithubTokenMessage);
    await h.vaultClient.writeGithubToken(h.raw, h.fake.token);
    await expect(h.sync()).resolves.toEqual({ status: "synced" });
  });
});

describe("one run", () => {
  it("records a row with what it scanned, wrote and ignored", async () => {
    await configured(h);
    const closedRecently = h.fake.addPullRequest("acme/web", {
      state: "MERGED",
      updatedAt: new Date(harnessStartMs - 2 * 86_400_000).toISOString(),
      reviews: [fakeReview({ author: "erin" }), fakeReview({ author: "erin" }), fakeReview({ author: "fay" })],
    });

    await h.sync();
    h.advance(minute);
    await h.sync({ force: true });
    // One pull request changes on GitHub: only it is written, with every review it has.
    const changed = h.fake.pullRequest("acme/api", 1);
    changed.updatedAt = fakeTime(50_000);
    changed.reviews.push(fakeReview({ author: "gus" }));
    h.advance(minute);
    await h.sync({ force: true });

    const runs = await h.runs();
    expect(runs.map(({ id, ...rest }) => rest)).toEqual([
      {
        tracked_repository_id: null,
        credential_ref_id: null,
        source: "desktop-settings",
        status: "succeeded",
        scanned_pull_requests: 4,
        ingested_pull_requests: 4,
        ingested_reviews: 2 + 0 + 1 + closedRecently.reviews.length,
        ignored_pull_requests: 0,
        error: null,
        started_at: "2024-01-20T00:00:00.000Z",
        finished_at: "2024-01-20T00:00:00.000Z",
      },
      expect.objectContaining({
        status: "succeeded",
        scanned_pull_requests: 4,
        ingested_pull_requests: 0,
        ingested_reviews: 0,
        ignored_pull_requests: 4,
      }),
      expect.objectContaining({
        status: "succeeded",
        scanned_pull_requests: 4,
        ingested_pull_requests: 1,
        ingested_reviews: 3,
        ignored_pull_requests: 3,
        started_at: "2024-01-20T00:02:00.000Z",
      }),
    ]);
    for (const run of runs)
      expect(run.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(new Set(runs.map((run) => run.id)).size).toBe(3);
  });

  it("counts a fetched pull request whose stored copy is newer as ignored", async () => {
    await configured(h);
    await h.sync({ githubSearchQuery: "is:open" });
    // The search index is ahead of the API: it lists a newer version, the facts still answer the stored one.
    const pull = h.fake.pullRequest("acme/api", 2);
    const storedVersion = pull.updatedAt;
    pull.updatedAt = fakeTime(90_000);
    h.fake.hooks.before = (request) => {
      if (request.path === "/graphql") pull.updatedAt = storedVersion;
    };
    h.advance(minute);
    await h.sync({ githubSearchQuery: "is:open", force: true });
    const last = (await h.runs()).at(-1);
    expect(last).toMatchObject({ scanned_pull_requests: 3, ingested_pull_requests: 0, ignored_pull_requests: 3 });
  });

  it("records the token's login from GitHub, also beside a typed username, so a typo can be told", async () => {
    seedTwoRepositories(h);
    await h.configure({ repositories });
    await h.sync();
    expect(h.fake.requestsTo({ path: "/user" })).toHaveLength(1);
    const [profile] = await h.raw.select("select github_login, display_name from local_profile");
    expect(profile).toEqual({ github_login: h.fake.viewerLogin, display_name: h.fake.viewerLogin });

    await h.configure({ repositories, viewerLogin: "bob" });
    await h.sync({ force: true });
    expect(h.fake.requestsTo({ path: "/user" })).toHaveLength(2);
    const [again] = await h.raw.select("select github_login from local_profile");
    expect(again).toEqual({ github_login: h.fake.viewerLogin });
  });
});

describe("success records", () => {
  async function fingerprintOf(query: string | undefined): Promise<string> {
    return syncFingerprint({ repositories, viewerLogin: "bob", token: h.fake.token }, query);
  }

  it("an unfiltered run writes the scoped and the bare record, without a scope", async () => {
    await configured(h);
    await h.sync();
    const fingerprint = await fingerprintOf(undefined);
    const expected = JSON.stringify({ fingerprint, finishedAt: "2024-01-20T00:00:00.000Z" });
    expect(await h.setting(syncSuccessKey(fingerprint))).toBe(expected);
    expect(await h.setting(syncSuccessBareKey)).toBe(expected);
    expect(fingerprint).not.toContain(h.fake.token);
  });

  it("a filter of blanks lists the repositories, writes both records, and reads back only its own", async () => {
    await configured(h);
    await h.sync({ githubSearchQuery: "   " });
    expect(h.fake.requestsTo({ path: "/search/issues" })).toHaveLength(0);
    const blanks = await fingerprintOf("   ");
    expect(JSON.parse((await h.setting(syncSuccessBareKey)) ?? "null")).toMatchObject({ fingerprint: blanks });
    expect(await h.setting(syncSuccessKey(blanks))).toBe(await h.setting(syncSuccessBareKey));

    h.reload();
    await expect(h.sync({ githubSearchQuery: "   " })).resolves.toEqual({ status: "already-fresh" });
    // Without a filter the bare record is read, but it belongs to the blank filter's scope.
    await expect(h.sync()).resolves.toEqual({ status: "synced" });
  });

  it("a filtered run writes its memberships in listing order, the scoped record and no bare one", async () => {
    await configured(h);
    const hot = { labels: [{ name: "hot", color: "ff0000", description: null }] };
    h.fake.addPullRequest("acme/web", { ...hot, updatedAt: fakeTime(9_000) });
    h.fake.addPullRequest("acme/api", { ...hot, updatedAt: fakeTime(8_000) });
    h.fake.addPullRequest("other/repo", hot);
    const query = "  is:open label:hot ";

    const first = await h.engine.runGithubSync(h.database, { githubSearchQuery: query });
    const ids = ["github:acme~web:2", "github:acme~api:3", "github:acme~api:2"];
    expect(first).toEqual({ scope: { pullRequestIds: ids }, didSync: true, hasCredentials: true });

    const membershipFingerprint = boardFilterFingerprint({ repositories, viewerLogin: "bob" }, "is:open label:hot");
    const memberships = () =>
      h.raw.select(
        `select id, board_id, fingerprint, github_search_query, pull_request_id, sort_order, matched_at, created_at, updated_at
from board_filter_memberships order by sort_order`,
      );
    expect(await memberships()).toEqual(
      ids.map((id, position) => ({
        id: stableId(`board-filter-membership:${membershipFingerprint}:${id}`),
        board_id: "default-board",
        fingerprint: membershipFingerprint,
        github_search_query: "is:open label:hot",
        pull_request_id: id,
        sort_order: position,
        matched_at: "2024-01-20T00:00:00.000Z",
        created_at: "2024-01-20T00:00:00.000Z",
        updated_at: "2024-01-20T00:00:00.000Z",
      })),
    );
    const fingerprint = await fingerprintOf(query);
    expect(JSON.parse((await h.setting(syncSuccessKey(fingerprint))) ?? "null")).toEqual({
      fingerprint,
      finishedAt: "2024-01-20T00:00:00.000Z",
      scope: { pullRequestIds: ids },
    });
    expect(await h.setting(syncSuccessBareKey)).toBeUndefined();

    // The gate answers the remembered scope, and after a reload the stored one.
    h.advance(minute);
    await expect(h.engine.runGithubSync(h.database, { githubSearchQuery: query })).resolves.toEqual({
      scope: { pullRequestIds: ids },
      didSync: false,
      hasCredentials: true,
    });
    h.reload();
    await expect(h.engine.runGithubSync(h.database, { githubSearchQuery: query })).resolves.toMatchObject({
      scope: { pullRequestIds: ids },
    });

    // One leaves the filter, one joins: the list is rewritten, unchanged members included.
    h.fake.pullRequest("acme/web", 2).labels = [];
    h.fake.pullRequest("acme/web", 2).updatedAt = fakeTime(9_500);
    h.fake.addPullRequest("acme/web", { ...hot, updatedAt: fakeTime(9_900) });
    h.advance(minute);
    await h.engine.runGithubSync(h.database, { githubSearchQuery: query, force: true });
    const rewritten = await memberships();
    expect(rewritten.map((row) => [row.pull_request_id, row.sort_order, row.matched_at])).toEqual([
      ["github:acme~web:3", 0, "2024-01-20T00:02:00.000Z"],
      ["github:acme~api:3", 1, "2024-01-20T00:02:00.000Z"],
      ["github:acme~api:2", 2, "2024-01-20T00:02:00.000Z"],
    ]);
    expect((await h.runs()).at(-1)).toMatchObject({
      scanned_pull_requests: 3,
      ingested_pull_requests: 1,
      ignored_pull_requests: 2,
    });
    // It left the filter, not the store.
    expect(await h.pullRequestStates()).toHaveProperty(["acme/web#2"]);
  });

  it("a reader never finds the filter empty while its memberships are rewritten", async () => {
    await configured(h);
    const hot = { labels: [{ name: "hot", color: "ff0000", description: null }] };
    h.fake.addPullRequest("acme/api", hot);
    h.fake.addPullRequest("acme/web", hot);
    const query = "is:open label:hot";
    await h.sync({ githubSearchQuery: query });
    const count = async () =>
      Number((await h.raw.select<{ n: number }>("select count(*) as n from board_filter_memberships"))[0]?.n);
    const members = await count();
    expect(members).toBeGreaterThan(0);
    // What a read between any two calls of the rewrite would see.
    const seen: number[] = [];
    const execute = h.raw.execute.bind(h.raw);
    h.raw.execute = async (statement, values) => {
      const done = await execute(statement, values);
      if (statement.includes("board_filter_memberships")) seen.push(await count());
      return done;
    };
    const batch = h.raw.batch.bind(h.raw);
    h.raw.batch = async (statements) => {
      const done = await batch(statements);
      if (statements.some(({ query: text }) => text.includes("board_filter_memberships"))) seen.push(await count());
      return done;
    };
    h.advance(minute);
    await h.sync({ githubSearchQuery: query, force: true });
    expect(seen.length).toBeGreaterThan(0);
    expect(
      seen.every((n) => n === members),
      `members seen after each call: ${seen.join(", ")}`,
    ).toBe(true);
  });

  it("memberships of another filter are left alone", async () => {
    await configured(h);
    await h.sync({ githubSearchQuery: "is:open label:hot" });
    await h.sync({ githubSearchQuery: "is:open" });
    h.advance(minute);
    await h.sync({ githubSearchQuery: "is:open label:hot", force: true });
    const rows = await h.raw.select<{ github_search_query: string; n: number }>(
      "select github_search_query, count(*) as n from board_filter_memberships group by github_search_query order by github_search_query",
    );
    expect(rows).toEqual([
      { github_search_query: "is:open", n: 3 },
      { github_search_query: "is:open label:hot", n: 1 },
    ]);
  });
});

describe("a filter that matches more than one sync collects", () => {
  it("lists the 250 newest, says how many matched, and stops saying it once every match is listed", async () => {
    await h.configure({ repositories, viewerLogin: h.fake.viewerLogin });
    for (let index = 0; index < 260; index += 1) {
      h.fake.addPullRequest(index % 2 === 0 ? "acme/api" : "acme/web", {
        requestedReviewers: [h.fake.viewerLogin],
        updatedAt: fakeTime(1_000 + index),
      });
    }
    const query = "is:open user-review-requested:@me";
    const readModels = createReadModelOperations({
      database: async () => h.database,
      readGithubSettings,
      now: () => h.nowMs,
    });
    const inbox = () => readModels.getDesktopReviewerInbox({ githubSearchQuery: query });

    await h.sync({ githubSearchQuery: query });
    const first = await inbox();
    expect(first.items).toHaveLength(250);
    expect(first.searchCut).toEqual({ listed: 250, matched: 260 });
    // The ten least recently updated are the ones left out.
    const byAge = h.fake.repositories
      .flatMap((repository) =>
        repository.pullRequests.map((pull) => ({ key: `${repository.fullName}#${pull.number}`, pull })),
      )
      .sort((a, b) => a.pull.updatedAt.localeCompare(b.pull.updatedAt));
    const listedKeys = first.items.map((item) => `${item.pullRequest.repository}#${item.pullRequest.number}`);
    expect(listedKeys.sort()).toEqual(
      byAge
        .slice(10)
        .map((entry) => entry.key)
        .sort(),
    );

    // Twenty are reviewed and leave the filter: every remaining match is listed.
    for (const { pull } of byAge.slice(-20)) {
      pull.requestedReviewers = [];
      pull.updatedAt = fakeTime(5_000);
    }
    h.advance(minute);
    await h.sync({ githubSearchQuery: query, force: true });
    const second = await inbox();
    expect(second.items).toHaveLength(240);
    expect(second.searchCut).toBeUndefined();
    // Fetched again only where GitHub's version is newer than the stored one.
    expect((await h.runs()).at(-1)).toMatchObject({ scanned_pull_requests: 240, ingested_pull_requests: 10 });
  }, 60_000);
});

describe("storing while fetching", () => {
  it("writes each pull request, in listing order, while the facts of later ones are still on their way", async () => {
    await configured(h);
    let releaseLast!: () => void;
    const lastHeld = new Promise<void>((resolve) => (releaseLast = resolve));
    // The facts of acme/web#1, the last in listing order, wait until the test lets them go.
    h.fake.hooks.before = async (request) => {
      if (request.operationName === "ReviewThreads" && request.variables?.name === "web") await lastHeld;
    };
    const running = h.sync();
    await expect
      .poll(async () => (await h.raw.select<{ n: number }>("select count(*) as n from pull_requests"))[0]?.n)
      .toBe(2);
    const early = await h.raw.select<{ number: number }>("select number from pull_requests order by rowid");
    expect(early.map((row) => row.number)).toEqual([1, 2]);
    releaseLast();
    await expect(running).resolves.toEqual({ status: "synced" });
    expect((await h.runs()).map((run) => [run.status, run.ingested_pull_requests])).toEqual([["succeeded", 3]]);
  });
});

describe("the write lock", () => {
  it("holds the whole ingest as one pass: a writer that asks during it comes after, before the row update", async () => {
    await configured(h);
    const order: string[] = [];
    let other: Promise<void> | undefined;
    const execute = h.raw.execute.bind(h.raw);
    h.raw.execute = (query, values) => {
      const statement = /^(insert into|update|delete from) (\w+)/.exec(query);
      if (statement) {
        order.push(`${statement[1]} ${statement[2]}`);
        if (statement[2] === "pull_requests" && !other) {
          other = writeMutex(h.raw, async () => void order.push("other writer"));
        }
      }
      return execute(query, values);
    };
    const batch = h.raw.batch.bind(h.raw);
    h.raw.batch = async (statements) => {
      for (const { query } of statements) {
        const statement = /^(insert into|update|delete from) (\w+)/.exec(query);
        if (statement) order.push(`${statement[1]} ${statement[2]}`);
      }
      const done = await batch(statements);
      if (!other && statements.some(({ query }) => query.startsWith("insert into pull_requests "))) {
        other = writeMutex(h.raw, async () => void order.push("other writer"));
      }
      return done;
    };
    await h.sync({ githubSearchQuery: "is:open" });
    await other;
    const otherAt = order.indexOf("other writer");
    expect(order[0]).toBe("insert into sync_runs");
    // The pass ends with the memberships and the filter's record of a cut search (none here).
    expect(order.lastIndexOf("insert into board_filter_memberships")).toBe(otherAt - 2);
    expect(order[otherAt - 1]).toBe("delete from app_settings");
    expect(order.slice(otherAt + 1)).toEqual(["update sync_runs", "insert into app_settings"]);
  });
});

describe.each(testDrivers.filter((driver) => driver.available))("on $name", (driver) => {
  afterAll(cleanupTestDrivers);

  it("an unfiltered and a filtered sync run every statement of the engine", async () => {
    h.close();
    h = await SyncHarness.create({
      open: async () => {
        // Each driver's database can be closed; the drivers close them again at cleanup.
        const database = driver.create() as ClosableDatabase;
        await runOpenSequence(database);
        return database;
      },
    });
    seedTwoRepositories(h);
    await h.configure({ repositories });
    await expect(h.sync()).resolves.toEqual({ status: "synced" });
    await expect(h.sync({ githubSearchQuery: "is:open label:hot" })).resolves.toEqual({ status: "synced" });
    h.reload();
    await expect(h.sync()).resolves.toEqual({ status: "already-fresh" });
    await expect(h.sync({ githubSearchQuery: "is:open label:hot" })).resolves.toEqual({ status: "already-fresh" });

    expect((await h.runs()).map((run) => [run.status, run.scanned_pull_requests, run.ingested_pull_requests])).toEqual([
      ["succeeded", 3, 3],
      ["succeeded", 1, 0],
    ]);
    const memberships = await h.raw.select("select pull_request_id, sort_order from board_filter_memberships");
    expect(memberships).toEqual([{ pull_request_id: "github:acme~api:2", sort_order: 0 }]);
  });
});

describe("a failed run, as the views see it", () => {
  it.each([
    {
      name: "a token GitHub refuses",
      setup: { token: "ghp_revoked" },
      filter: undefined,
      sentence: /^GitHub refused the saved token \(Bad credentials\)\. Create a new token at https:\/\/github\.com\//,
      raw: "Bad credentials - https://docs.github.com/rest",
      kind: "connection",
    },
    {
      name: "a watched repository GitHub does not know",
      setup: { repositories: ["acme/api", "acme/missing"] },
      filter: undefined,
      sentence: /^GitHub does not know the repository acme\/missing, or the token cannot read it\./,
      raw: "Not Found - https://docs.github.com/rest",
      kind: "repository",
    },
    {
      name: "a search over a repository GitHub does not know",
      setup: { repositories: ["acme/missing"] },
      filter: "is:open",
      sentence: /^GitHub cannot search the repository acme\/missing: it does not exist/,
      raw: /^Validation Failed: \{"message":"The listed users and repositories cannot be searched/,
      kind: "repository",
    },
  ])("$name: fails with its sentence, keeps GitHub's text in the run row and stores the sentence", async (c) => {
    seedTwoRepositories(h);
    await h.configure({ repositories, viewerLogin: "bob", ...c.setup });

    const failure = await h.engine
      .syncDesktopGithubData({ githubSearchQuery: c.filter })
      .catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toMatch(c.sentence);
    expect((failure as Error & { kind: string }).kind).toBe(c.kind);
    const [run] = await h.runs();
    expect(run?.status).toBe("failed");
    expect(run?.error).toMatch(c.raw);
    expect(JSON.parse((await h.setting("github-sync-last-failure")) ?? "null")).toEqual({
      runId: run?.id,
      message: (failure as Error).message,
      kind: c.kind,
      githubSearchQuery: c.filter ?? "",
    });

    // Repeated from memory within the minute: the same sentence, no new run.
    const repeated = await h.engine
      .syncDesktopGithubData({ githubSearchQuery: c.filter })
      .catch((error: unknown) => error);
    expect((repeated as Error).message).toBe((failure as Error).message);
    expect(await h.runs()).toHaveLength(1);
  });

  it("a failure before any run (no token in the vault) keeps its own sentence", async () => {
    await h.configure({ repositories, token: null });
    await expect(h.engine.syncDesktopGithubData()).rejects.toThrow(missingGithubTokenMessage);
  });
});

describe("pull requests whose facts could not be fetched", () => {
  it.each([
    {
      name: "every GraphQL answer a 502",
      fault: { kind: "status", status: 502 } as const,
      reason: "GitHub's server failed (HTTP 502)",
    },
    {
      name: "GraphQL's HTTP 200 answer that its budget is used up",
      fault: { kind: "graphql-rate-limit" } as const,
      reason: "GitHub's rate limit is used up for now",
    },
  ])("$name: the run is no plain success, and the next good sync stores their facts", async ({ fault, reason }) => {
    await configured(h);
    h.fake.inject({ path: "/graphql" }, fault, 10_000);
    await h.sync();
    const [partly] = await h.runs();
    expect(partly).toMatchObject({
      status: "succeeded",
      error: `Synced, but 3 pull requests could not be refreshed: ${reason}; the next sync tries again.`,
      ingested_reviews: 0,
    });

    h.fake.clearFaults();
    h.advance(minute);
    await h.sync({ force: true });
    const [, good] = await h.runs();
    // Stored without facts, they did not count as current: all three are fetched and written again.
    expect(good).toMatchObject({ status: "succeeded", error: null, ingested_pull_requests: 3, ingested_reviews: 3 });
  });

  it.each([
    { name: "on the listing", match: { path: /^\/repos\/[^/]+\/[^/]+\/pulls$/ }, fault: "primary-rate-limit" },
    { name: "on the facts (GraphQL's HTTP 200 answer)", match: { path: "/graphql" }, fault: "graphql-rate-limit" },
  ] as const)(
    "a rate limit that resets in an hour $name fails the sync at once with the reset's time",
    async ({ match, fault }) => {
      await configured(h);
      const resetAt = (Math.floor(Date.now() / 1000) + 3600) * 1000;
      h.fake.inject(match, { kind: fault, resetInSeconds: 3600 }, 10_000);
      const started = Date.now();
      const failure = await h.engine.syncDesktopGithubData().catch((error: unknown) => error);
      expect(Date.now() - started).toBeLessThan(30_000);
      const time = new Date(resetAt).toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit" });
      expect((failure as Error).message).toBe(
        `GitHub's rate limit is used up until ${time}; Kestrova syncs again after that.`,
      );
      expect((await h.runs()).map((run) => run.status)).toEqual(["failed"]);

      // Once GitHub lifts the limit, the next sync runs as usual.
      h.fake.clearFaults();
      h.advance(minute);
      await h.sync({ force: true });
      expect((await h.runs()).map((run) => run.status)).toEqual(["failed", "succeeded"]);
    },
  );
});

describe("runs an earlier process left running", () => {
  it("are closed as interrupted before the first run of a page, and only then", async () => {
    await configured(h);
    await h.raw.execute(
      `insert into sync_runs (id, source, status, started_at) values ('left-behind', 'desktop-settings', 'running', $1)`,
      ["2024-01-19T00:00:00.000Z"],
    );
    await h.sync();
    const runs = await h.runs();
    expect(runs.find((run) => run.id === "left-behind")).toMatchObject({
      status: "failed",
      error: "Interrupted: Kestrova stopped before the sync finished.",
      finished_at: "2024-01-20T00:00:00.000Z",
    });
    expect(runs.filter((run) => run.status === "running")).toEqual([]);

    // Later runs of the same page leave a running row alone: it may be one of its own on its way.
    await h.raw.execute(
      `insert into sync_runs (id, source, status, started_at) values ('on-its-way', 'desktop-settings', 'running', $1)`,
      ["2024-01-20T00:00:00.000Z"],
    );
    h.advance(minute);
    await h.sync({ force: true });
    expect((await h.runs()).find((run) => run.id === "on-its-way")?.status).toBe("running");

    // A reloaded page is a new one.
    h.reload();
    h.advance(minute);
    await h.sync({ force: true });
    expect((await h.runs()).find((run) => run.id === "on-its-way")?.status).toBe("failed");
  });
});

describe("a disk that fills up during a sync", () => {
  it("says what the sync kept, which folder is full, and that freeing space lets the next sync finish", async () => {
    h.close();
    let full = true;
    h = await SyncHarness.create({
      environment: { dataFolder: async () => "/home/mona/.local/share/app.kestrova" },
      wrapDatabase: (raw) => ({
        select: raw.select.bind(raw),
        execute: (query, values) =>
          full && /^insert into pull_requests/.test(query)
            ? Promise.reject(new Error("database or disk is full"))
            : raw.execute(query, values),
        batch: (statements) =>
          full && statements.some(({ query }) => /^insert into pull_requests/.test(query))
            ? Promise.reject(
                new Error("The batch could not be committed, so none of it was kept: database or disk is full"),
              )
            : raw.batch(statements),
      }),
    });
    await configured(h);
    const failure = await h.engine.syncDesktopGithubData().catch((error: unknown) => error);
    const [run] = await h.runs();
    expect(run?.status).toBe("failed");
    expect((failure as Error).message).toBe(
      "The disk that holds /home/mona/.local/share/app.kestrova is full. This sync could store nothing; what was stored before is kept. Free space there and the next sync finishes.",
    );

    full = false;
    h.advance(minute);
    await h.sync({ force: true });
    expect((await h.runs()).map((r) => r.status)).toEqual(["failed", "succeeded"]);
  });

  it.each([
    [0, "This sync could store nothing; what was stored before is kept."],
    [1, "This sync kept the pull request it had stored; the others keep what was stored before."],
    [40, "This sync kept the 40 pull requests it had stored; the others keep what was stored before."],
  ])("after %i stored pull requests: %s", async (kept, sentence) => {
    const { diskFullFailure } = await import("../github-failure");
    expect(diskFullFailure(kept, "/data").message).toBe(
      `The disk that holds /data is full. ${sentence} Free space there and the next sync finishes.`,
    );
  });
});

describe("a listing answer cut short", () => {
  it("is a damaged answer from a server that synced before, and a wrong server the first time", async () => {
    await configured(h);
    const cut = (request: Request) =>
      /\/pulls$/.test(new URL(request.url).pathname)
        ? new Response('[{"number": 1,', { status: 200, headers: { "content-type": "application/json" } })
        : undefined;
    h.interceptor = cut;
    const first = await h.engine.syncDesktopGithubData().catch((error: unknown) => error);
    expect((first as Error).message).toBe(
      "api.github.com did not answer like a GitHub API server. Check the API base URL in Settings.",
    );

    h.interceptor = undefined;
    h.advance(minute);
    await h.sync({ force: true });
    h.interceptor = cut;
    h.advance(minute);
    const later = await h.engine.syncDesktopGithubData({ force: true }).catch((error: unknown) => error);
    expect((later as Error).message).toBe(
      "api.github.com sent an answer that was cut off or damaged; the next sync retries.",
    );
  });
});
