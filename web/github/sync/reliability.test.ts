// A sync stopped anywhere (a crash, a killed page, a failing statement) or fed
// a broken answer by GitHub loses nothing stored, fails with a sentence, and
// is completed by the next sync.

import { afterEach, describe, expect, it } from "vitest";
import { type HostInvoke } from "../../edge/shell";
import { hostPortOver } from "../../edge/testing/host-port";
import { batchFailureText, type Database, type SqlValue } from "../../store/database";
import { loadHostDatabase } from "../../store/host-database";
import { runOpenSequence } from "../../store/open";
import { databaseName } from "../../store/schema";
import { createFakeSqlBridge } from "../../store/testing/fake-sql-bridge";
import { dumpTables } from "../../store/testing/ingest-fixtures";
import { GithubSyncError } from "../github-failure";
import { faultyDatabase, injectedFailureText, type FaultyDatabase } from "../../store/testing/faulty-database";
import { writeMutex } from "../../store/write-mutex";
import { malformedAnswerMessage } from "../client";
import { issueQueryMessage, searchAnswerMessage } from "../listing";
import { repeatedPageMessage } from "../paging";
import { createFakeGithub, fakeIssueComment, fakeReview, fakeThread, type FakeGithub } from "../testing/fake-github";
import { jsonTextAnswer, settle, SyncHarness, type HarnessOptions, type Interceptor } from "../testing/sync-harness";

const repositories = ["acme/api", "acme/web"];
const hotFilter = "is:open label:hot";

function seededFake(): FakeGithub {
  const fake = createFakeGithub();
  for (const repository of repositories) {
    for (let index = 0; index < 3; index += 1) {
      fake.addPullRequest(repository, {
        requestedReviewers: ["bob"],
        labels: index === 1 ? [] : [{ name: "hot", color: "ff0000", description: null }],
        reviews: [fakeReview({ author: "carol" })],
        comments: [fakeIssueComment({ author: "dave" })],
        threads: [fakeThread({ comments: [{ author: "carol" }, { author: "alice" }] })],
      });
    }
  }
  return fake;
}

/** Every table but the run records and the settings, which differ by design between an interrupted and a clean sync. */
async function storedData(database: Database): Promise<Record<string, string[]>> {
  const { sync_runs: _runs, app_settings: _settings, ...rest } = await dumpTables(database);
  return rest;
}

let harnesses: SyncHarness[] = [];
afterEach(() => {
  for (const harness of harnesses) harness.close();
  harnesses = [];
});

async function harnessFor(options: HarnessOptions, viewerLogin: string | undefined = "bob"): Promise<SyncHarness> {
  const harness = await SyncHarness.create(options);
  harnesses.push(harness);
  await harness.configure({ repositories, viewerLogin });
  return harness;
}

describe.each([
  ["repository mode", undefined],
  ["search mode", hotFilter],
])("a sync stopped at any statement, in %s", (_mode, githubSearchQuery) => {
  it("is completed by the next one: the store ends as after one clean sync", async () => {
    const fake = seededFake();
    const clean = await harnessFor({ fakeGithub: fake });
    await clean.sync({ githubSearchQuery });
    const expected = await storedData(clean.raw);

    let counter: FaultyDatabase | undefined;
    const counted = await harnessFor({ fakeGithub: fake, wrapDatabase: (raw) => (counter = faultyDatabase(raw)) });
    await counted.sync({ githubSearchQuery });
    const statements = counter!.calls.length;
    expect(statements).toBeGreaterThan(100);

    // Every statement up to a stride, and each of the last ones (the run row, memberships, records).
    const stride = 11;
    const points = new Set<number>();
    for (let point = 1; point <= statements; point += stride) points.add(point);
    for (let point = Math.max(1, statements - 12); point <= statements; point += 1) points.add(point);

    for (const point of points) {
      let faulty: FaultyDatabase | undefined;
      const harness = await harnessFor({ fakeGithub: fake, wrapDatabase: (raw) => (faulty = faultyDatabase(raw)) });
      // The process dies at this statement: it and everything after it never reach the file.
      faulty!.failAt(point, "fail");
      expect(await settle(harness.sync({ githubSearchQuery })), `statement ${point}`).toBe(
        `error: ${injectedFailureText}`,
      );

      faulty!.failAt(undefined);
      harness.reload();
      const next = await settle(harness.sync({ githubSearchQuery }));
      // Only a stop at the bare record, the very last statement, leaves the scope's record, which counts.
      expect(next, `statement ${point}`).toBe(
        githubSearchQuery === undefined && point === statements ? "already-fresh" : "synced",
      );
      expect(await storedData(harness.raw), `statement ${point}`).toEqual(expected);
      harness.close();
      harnesses.pop();
    }
  });
});

/** Fails the statements whose text matches, the first `times` of them. */
function failingStatements(database: Database, match: RegExp, text: string, times = 1): Database {
  let left = times;
  const fails = (query: string) => {
    if (left > 0 && match.test(query)) {
      left -= 1;
      return true;
    }
    return false;
  };
  return {
    execute: (query: string, values?: readonly SqlValue[]) =>
      fails(query) ? Promise.reject(text) : database.execute(query, values),
    select: <Row>(query: string, values?: readonly SqlValue[]) =>
      fails(query) ? Promise.reject(text) : database.select<Row>(query, values),
    // A failing statement fails its whole batch, which keeps nothing.
    batch: (statements) => (statements.some((s) => fails(s.query)) ? Promise.reject(text) : database.batch(statements)),
  };
}

/** Resolves with "free" when the write lock can be taken at once, else "held". */
async function lockState(database: Database): Promise<string> {
  return Promise.race([
    writeMutex(database, async () => "free"),
    new Promise<string>((resolve) => setTimeout(() => resolve("held"), 500)),
  ]);
}

interface FailureCase {
  readonly name: string;
  readonly options?: () => HarnessOptions;
  readonly arrange?: (harness: SyncHarness) => void;
  readonly viewerLogin?: string;
  readonly githubSearchQuery?: string;
  readonly error: string | RegExp;
  readonly counters: { scanned: number; ingested: number; reviews: number; ignored: number };
}

const failureCases: FailureCase[] = [
  {
    name: "the viewer-login request",
    viewerLogin: "",
    arrange: (harness) => harness.fake.inject({ path: "/user" }, { kind: "status", status: 500 }, 100),
    error: /^Server Error/,
    counters: { scanned: 0, ingested: 0, reviews: 0, ignored: 0 },
  },
  {
    name: "the listing",
    arrange: (harness) => harness.fake.inject({ path: "/repos/acme/web/pulls" }, { kind: "status", status: 500 }, 100),
    error: /^Server Error/,
    counters: { scanned: 0, ingested: 0, reviews: 0, ignored: 0 },
  },
  {
    name: "an issue query as the filter",
    githubSearchQuery: "is:issue is:open",
    error: issueQueryMessage,
    counters: { scanned: 0, ingested: 0, reviews: 0, ignored: 0 },
  },
  {
    name: "a statement of the third pull request's ingest",
    options: () => ({
      wrapDatabase: (raw) => {
        let seen = 0;
        const execute = raw.execute.bind(raw);
        return {
          select: raw.select.bind(raw),
          execute: (query, values) => {
            if (/^insert into review_threads/.test(query) && ++seen === 3)
              return Promise.reject(new Error("disk I/O error"));
            return execute(query, values);
          },
          batch: (statements) => {
            for (const { query } of statements) {
              if (/^insert into review_threads/.test(query) && ++seen === 3)
                return Promise.reject(new Error("disk I/O error"));
            }
            return raw.batch(statements);
          },
        };
      },
    }),
    error: "disk I/O error",
    counters: { scanned: 6, ingested: 2, reviews: 2, ignored: 0 },
  },
  {
    name: "the memberships",
    githubSearchQuery: hotFilter,
    options: () => ({
      wrapDatabase: (raw) =>
        failingStatements(raw, /^insert into board_filter_memberships/, "database or disk is full"),
    }),
    error: "database or disk is full",
    counters: { scanned: 4, ingested: 4, reviews: 4, ignored: 0 },
  },
  {
    name: "the run row's final update",
    options: () => ({ wrapDatabase: (raw) => failingStatements(raw, /^update sync_runs/, "database is locked") }),
    error: "database is locked",
    counters: { scanned: 6, ingested: 6, reviews: 6, ignored: 0 },
  },
  {
    name: "the success record",
    options: () => ({
      wrapDatabase: (raw) =>
        failingStatements(raw, /^insert into app_settings/, "attempt to write a readonly database"),
    }),
    error: "attempt to write a readonly database",
    counters: { scanned: 6, ingested: 6, reviews: 6, ignored: 0 },
  },
];

describe("a run that fails", () => {
  it.each(failureCases)("at $name: is recorded, releases the lock and is repeated for a minute", async (failure) => {
    const harness = await harnessFor(
      { fakeGithub: seededFake(), ...failure.options?.() },
      failure.viewerLogin ?? "bob",
    );
    failure.arrange?.(harness);
    const query = failure.githubSearchQuery;

    const outcome = await settle(harness.sync({ githubSearchQuery: query }));
    const message = outcome.replace(/^error: /, "");
    if (typeof failure.error === "string") expect(message).toBe(failure.error);
    else expect(message).toMatch(failure.error);
    expect(await lockState(harness.raw)).toBe("free");

    const [run, ...others] = await harness.runs();
    expect(others).toEqual([]);
    expect(run).toMatchObject({
      status: "failed",
      error: message,
      scanned_pull_requests: failure.counters.scanned,
      ingested_pull_requests: failure.counters.ingested,
      ingested_reviews: failure.counters.reviews,
      ignored_pull_requests: failure.counters.ignored,
      finished_at: "2024-01-20T00:00:00.000Z",
    });

    await harness.idle();
    harness.fake.clearFaults();
    const requests = harness.fake.requests.length;
    harness.advance(59_000);
    expect(await settle(harness.sync({ githubSearchQuery: query }))).toBe(outcome);
    expect(harness.fake.requests.length).toBe(requests);
    expect(await harness.runs()).toHaveLength(1);
  });

  it("reports its own failure when recording it fails too", async () => {
    const harness = await harnessFor({
      fakeGithub: seededFake(),
      wrapDatabase: (raw) => failingStatements(raw, /^update sync_runs/, "database is locked"),
    });
    harness.fake.inject({ path: "/repos/acme/api/pulls" }, { kind: "status", status: 500 }, 100);

    await expect(harness.sync()).rejects.toMatchObject({ cause: { status: 500 } });
    expect(harness.warnings).toEqual([["Could not record the failed sync run:", "database is locked"]]);
    expect(await harness.runs()).toMatchObject([{ status: "running" }]);
    expect(await lockState(harness.raw)).toBe("free");
  });

  it("reports its own failure even when recording it never answers", async () => {
    let answer!: () => void;
    const answered = new Promise<void>((resolve) => (answer = resolve));
    const harness = await harnessFor({
      fakeGithub: seededFake(),
      environment: { failureRecordWaitMs: 30 },
      wrapDatabase: (raw) => ({
        select: raw.select.bind(raw),
        batch: raw.batch.bind(raw),
        execute: async (query, values) => {
          if (/^update sync_runs/.test(query)) await answered;
          return raw.execute(query, values);
        },
      }),
    });
    harness.fake.inject({ path: "/repos/acme/api/pulls" }, { kind: "status", status: 500 }, 100);

    await expect(harness.sync()).rejects.toMatchObject({ cause: { status: 500 } });
    expect(harness.warnings).toEqual([["The failed sync run could not be recorded in time."]]);
    // Once the database answers, the row is recorded after all and the lock is free again.
    answer();
    await expect.poll(async () => (await harness.runs())[0]?.status).toBe("failed");
    expect(await lockState(harness.raw)).toBe("free");
  });
});

const listingPath = /^\/repos\/acme\/api\/pulls$/;

function intercepting(path: RegExp, body: string): Interceptor {
  return (request) => (path.test(new URL(request.url).pathname) ? jsonTextAnswer(body) : undefined);
}

/** The listing's first pull request again and again, each page linking to itself as the next. */
function selfLinkingListing(request: Request): Response | undefined {
  if (!listingPath.test(new URL(request.url).pathname)) return undefined;
  return new Response(JSON.stringify([{ number: 1, updated_at: "2024-01-01T00:00:00Z", state: "open" }]), {
    status: 200,
    headers: { "content-type": "application/json; charset=utf-8", link: `<${request.url}>; rel="next"` },
  });
}

interface MalformedCase {
  readonly name: string;
  readonly githubSearchQuery?: string;
  readonly viewerLogin?: string;
  readonly interceptor?: Interceptor;
  readonly arrange?: (harness: SyncHarness) => void;
  readonly error: string | RegExp;
}

const malformedCases: MalformedCase[] = [
  {
    name: "a listing that is not JSON",
    interceptor: intercepting(listingPath, '[{"number": 1,'),
    error: malformedAnswerMessage,
  },
  {
    name: "a search answer that is not JSON",
    githubSearchQuery: hotFilter,
    interceptor: intercepting(/^\/search\/issues$/, "<html>Bad gateway</html>"),
    error: malformedAnswerMessage,
  },
  {
    name: "a listing without its list",
    interceptor: intercepting(listingPath, '{"message": "ok"}'),
    error: "GitHub answered GET /repos/{owner}/{repo}/pulls without a list.",
  },
  {
    name: "a search answer without its items",
    githubSearchQuery: hotFilter,
    interceptor: intercepting(/^\/search\/issues$/, '{"total_count": 3, "incomplete_results": false}'),
    error: searchAnswerMessage,
  },
  {
    name: "a user answer without the login",
    viewerLogin: "",
    interceptor: intercepting(/^\/user$/, '{"id": 1}'),
    error: "GitHub did not say which user the token belongs to.",
  },
  {
    name: "a server error",
    arrange: (harness) => harness.fake.inject({ path: listingPath }, { kind: "status", status: 500 }, 100),
    error: /^Server Error/,
  },
  {
    name: "a listing whose next link repeats its page",
    interceptor: selfLinkingListing,
    error: repeatedPageMessage("GET /repos/{owner}/{repo}/pulls"),
  },
  {
    name: "a listing that times out",
    arrange: (harness) => harness.fake.inject({ path: listingPath }, { kind: "delay", ms: 5000 }, 100),
    error: "GitHub did not answer within 0.15 seconds; the request timed out.",
  },
];

describe("a broken answer from GitHub", () => {
  it.each(malformedCases)("($name) fails the run with a sentence and leaves the store as it was", async (broken) => {
    const harness = await harnessFor(
      { fakeGithub: seededFake(), transport: { timeoutMs: 150 } },
      broken.viewerLogin ?? "bob",
    );
    const query = broken.githubSearchQuery;
    await expect(harness.sync({ githubSearchQuery: query })).resolves.toEqual({ status: "synced" });
    const before = await storedData(harness.raw);

    // GitHub has moved on meanwhile, so a run that went wrong would write something.
    harness.fake.pullRequest("acme/api", 1).title = "Renamed on GitHub";
    harness.fake.pullRequest("acme/api", 1).updatedAt = "2024-01-10T00:00:00Z";
    harness.interceptor = broken.interceptor;
    broken.arrange?.(harness);
    harness.advance(60_000);

    const outcome = await settle(harness.sync({ githubSearchQuery: query, force: true }));
    const message = outcome.replace(/^error: /, "");
    expect(outcome).toMatch(/^error: /);
    if (typeof broken.error === "string") expect(message).toBe(broken.error);
    else expect(message).toMatch(broken.error);
    expect((await harness.runs()).at(-1)).toMatchObject({ status: "failed", error: message });
    expect(await storedData(harness.raw)).toEqual(before);
  });
});

describe("paging that never ends", () => {
  it("fails the run, and the next sync of the scope starts a run of its own", async () => {
    const harness = await harnessFor({ fakeGithub: seededFake() });
    harness.interceptor = selfLinkingListing;
    expect(await settle(harness.sync())).toBe(`error: ${repeatedPageMessage("GET /repos/{owner}/{repo}/pulls")}`);
    harness.interceptor = undefined;
    expect(await settle(harness.sync({ force: true }))).toBe("synced");
    expect((await harness.runs()).map((run) => run.status)).toEqual(["failed", "succeeded"]);
  });
});

describe("a statement the host's SQL plugin refuses", () => {
  it("fails the sync with an Error carrying the plugin's own text, which the run row keeps", async () => {
    const bridge = createFakeSqlBridge();
    // The host refuses a statement of the ingest's batch, and so the whole batch.
    const refused = batchFailureText(7, "database or disk is full");
    const refusing: HostInvoke = (name, args) =>
      (name === "sql:execute" && /^insert into review_threads/.test(String(args.query))) ||
      (name === "sql:batch" && JSON.stringify(args).includes("insert into review_threads"))
        ? Promise.reject(refused)
        : bridge.invoke(name, args);
    const harness = await harnessFor({
      fakeGithub: seededFake(),
      open: async () => {
        const database = await runOpenSequence(await loadHostDatabase(databaseName, hostPortOver(refusing).call));
        return { ...database, close: () => bridge.close() };
      },
    });
    const failure = await harness.sync().then(
      () => undefined,
      (error: unknown) => error,
    );
    expect(failure).toBeInstanceOf(GithubSyncError);
    expect((failure as Error).cause).toStrictEqual(new Error(refused));
    expect((await harness.runs()).map((run) => [run.status, run.error])).toEqual([["failed", refused]]);
  });
});
