// On demand, after a build, under a display (as root, for /etc/hosts):
//   xvfb-run -a npx vitest run --config bench/vitest.config.ts app-sync
// The GitHub sync inside the built app (automation mode, the real web view,
// the host's SQL and HTTP plugins, the vault) against the fake GitHub
// Enterprise over HTTPS with latency, on a fresh store: the first sync, a
// repeat and a forced repeat. Beside it, in the same run: the same first sync
// in Node (the sync engine on better-sqlite3, the fake called in-process);
// the floor of the network, curl sending the first sync's GraphQL bodies 8 at
// a time over one HTTP/2 connection to the same fake; and the floor of the
// store, the system's SQLite replaying the SQL calls the page made (the first
// BENCH_SQL_LOG statements, 20000) on a fresh store of its own; those calls
// come from one more first sync, untimed, since logging them slows the page.
// BENCH_LATENCY=<ms> changes the latency (50); BENCH_REPOS and BENCH_PRS the
// shape (bench/sync-data.ts). KESTROVA_BENCH_BASELINE_BINARY names another
// build's executable whose first syncs alternate with this build's
// (KESTROVA_BENCH_RUNS rounds, default 1), so both see the same load.
// BENCH_PERF=<folder> records the web and UI processes of this build's first
// sync with perf (JIT code named through JSC's perf map).

import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { performance as nodePerformance } from "node:perf_hooks";
import { join } from "node:path";
import { v4 as uuidv4 } from "uuid";
import { afterAll, expect, it } from "vitest";
import { launchApp, makeAppDirs, type RunningApp } from "../e2e/harness/app";
import { mapHostToLoopback } from "../e2e/harness/hosts";
import { makeCertificate, type TestCertificate } from "../e2e/harness/tls";
import { createPullRequestSource } from "../web/github/source";
import { createSyncEngine } from "../web/github/sync";
import { createFakeGithub, FakeGithub, type RecordedRequest } from "../web/github/testing/fake-github";
import { startFakeGithubServer, type RunningFakeGithubServer } from "../web/github/testing/fake-github-server";
import { openTestDatabase } from "../web/store/testing/node-database";
import { descendants, processes, ticksToSeconds } from "./proc";
import { benchRepositories, listedPullRequests, pullRequestsPerRepository, seedBenchGithub } from "./sync-data";

const latencyMs = Number(process.env.BENCH_LATENCY ?? 50);
const host = "ghe.kestrova-bench.test";
const token = "ghp_benchToken0123456789abcdefABCDEF01";
const total = listedPullRequests;
const sqlLogStatements = Number(process.env.BENCH_SQL_LOG ?? 20_000);
const baselineBinary = process.env.KESTROVA_BENCH_BASELINE_BINARY;
const runs = Number(process.env.KESTROVA_BENCH_RUNS ?? 1);
const perfFolder = process.env.BENCH_PERF;

let apps: RunningApp[] = [];
let github: RunningFakeGithubServer | undefined;
let cert: TestCertificate | undefined;
let unmapHost: (() => void) | undefined;

afterAll(async () => {
  for (const app of apps) await app.stop();
  await github?.close();
  cert?.remove();
  unmapHost?.();
});

function byKind(requests: readonly RecordedRequest[]): Record<string, number> {
  const kinds: Record<string, number> = {};
  for (const request of requests) {
    const kind =
      request.path === "/graphql"
        ? `graphql ${request.operationName ?? "?"}`
        : /\/pulls$/.test(request.path)
          ? "rest listing"
          : `rest ${request.path.replace(/\/\d+(?=\/|$)/g, "/{n}")}`;
    kinds[kind] = (kinds[kind] ?? 0) + 1;
  }
  return kinds;
}

async function nodeFirstSync(): Promise<number> {
  const folder = mkdtempSync(join(tmpdir(), "kestrova-bench-"));
  const database = await openTestDatabase(join(folder, "lumbrel.sqlite"));
  await database.execute("pragma synchronous = normal");
  const fake = createFakeGithub({ latencyMs });
  seedBenchGithub(fake);
  const engine = createSyncEngine({
    database: () => Promise.resolve(database),
    loadCredentials: async () => ({
      repositories: benchRepositories,
      viewerLogin: "bob",
      tokenConfigured: true,
      token: fake.token,
    }),
    createSource: (options) => createPullRequestSource({ ...options, transport: fake.transport({ waitUnitMs: 1000 }) }),
    now: () => Date.now(),
    newRunId: () => uuidv4(),
    warn: (...parts) => console.warn(...parts),
    failureRecordWaitMs: 10_000,
  });
  try {
    const started = performance.now();
    expect(await engine.syncDesktopGithubData({})).toEqual({ status: "synced" });
    return performance.now() - started;
  } finally {
    database.close();
    rmSync(folder, { recursive: true, force: true });
  }
}

interface PagePhase {
  status: string;
  wallMs: number;
  calls: Record<string, { calls: number; totalMs: number }>;
  stored: number;
}

interface LoggedCall {
  kind: "execute" | "select" | "batch";
  query?: string;
  values?: unknown[];
  statements?: { query: string; values?: unknown[] }[];
  ms: number;
}

interface SentBody {
  url: string;
  body: string;
}

/**
 * curl sending the bodies 8 at a time over one HTTP/2 connection; answers the
 * wall time and how busy the fake was. Asynchronous: the fake answering it
 * runs in this process.
 */
async function curlFloor(
  bodies: readonly SentBody[],
  caFile: string,
  folder: string,
): Promise<{ ms: number; fakeBusy: number }> {
  const config: string[] = [];
  bodies.forEach((sent, index) => {
    const file = join(folder, `body-${index}.json`);
    writeFileSync(file, sent.body);
    if (index > 0) config.push("next");
    config.push(
      `url = "${sent.url}"`,
      `data-binary = "@${file}"`,
      `header = "authorization: token ${token}"`,
      'header = "content-type: application/json"',
      `cacert = "${caFile}"`,
      "http2",
      "fail",
      'output = "/dev/null"',
    );
  });
  const configFile = join(folder, "curl.config");
  writeFileSync(configFile, `${config.join("\n")}\n`);
  const started = performance.now();
  const elu = nodePerformance.eventLoopUtilization();
  const curl = spawn(
    "curl",
    ["--silent", "--show-error", "--parallel", "--parallel-max", "8", "--config", configFile],
    {
      stdio: ["ignore", "ignore", "inherit"],
    },
  );
  const status = await new Promise<number | null>((resolve) => curl.on("close", resolve));
  const ms = performance.now() - started;
  const fakeBusy = +nodePerformance.eventLoopUtilization(elu).utilization.toFixed(2);
  // A transfer curl gave up on is said, not hidden; the time still bounds the rest.
  if (status !== 0) console.warn(`curl ended with status ${status}`);
  return { ms, fakeBusy };
}

/** SQLite's own time for the logged calls, replayed in order on a fresh store. */
async function sqliteReplay(log: readonly LoggedCall[], folder: string): Promise<number[]> {
  const tool = join(folder, "sql-replay");
  execFileSync("c++", ["-O2", "-std=c++20", join(import.meta.dirname, "sql-replay.cpp"), "-lsqlite3", "-o", tool]);
  const file = join(folder, "replay.sqlite");
  (await openTestDatabase(file)).close();
  const logFile = join(folder, "sql-log.json");
  writeFileSync(logFile, JSON.stringify(log.map(({ ms: _ms, ...call }) => call)));
  return JSON.parse(execFileSync(tool, [file, logFile], { encoding: "utf8", maxBuffer: 1 << 28 })) as number[];
}

function median(values: readonly number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length === 0 ? 0 : (sorted[Math.floor(sorted.length / 2)] as number);
}

const round = (ms: number) => Math.round(ms * 100) / 100;

it(`app-sync: ${total} pull requests at ${latencyMs} ms latency, in the app, in Node and at the floors`, async () => {
  const nodeMs = await nodeFirstSync();

  unmapHost = mapHostToLoopback(host);
  cert = makeCertificate([host]);
  const fake = new FakeGithub({ flavour: "enterprise", token, viewerLogin: "bob", latencyMs });
  seedBenchGithub(fake);
  // The first sync's GraphQL bodies, for curl to send again; and when the last answer left.
  const bodies: SentBody[] = [];
  let keepBodies = false;
  let lastGraphqlAnswerAt = 0;
  let firstGraphqlAt: number | undefined;
  const handle = fake.handle.bind(fake);
  fake.handle = async (request: Request) => {
    const graphql = request.method === "POST" && new URL(request.url).pathname.endsWith("/graphql");
    if (graphql) firstGraphqlAt ??= performance.now();
    if (graphql && keepBodies) bodies.push({ url: request.url, body: await request.clone().text() });
    const answer = await handle(request);
    if (graphql) lastGraphqlAnswerAt = performance.now();
    return answer;
  };
  github = await startFakeGithubServer({ fake, hostName: host, tls: { cert: cert.cert, key: cert.key }, http2: true });
  const launch = async (binary: string | undefined): Promise<RunningApp> => {
    const env: NodeJS.ProcessEnv = { KESTROVA_TEST_TLS_CERT: cert!.certFile };
    // JSC names its JIT code in /tmp/perf-<pid>.map for perf.
    if (perfFolder && !binary) env.JSC_logJITCodeForPerf = "true";
    const app = await launchApp({ dirs: makeAppDirs(), env, ...(binary ? { binary } : {}) });
    apps.push(app);
    await app.ready();
    await app.session.setTimeouts({ script: 600_000 });
    await app.run(
      "await (await test.dataLayer()).saveDesktopGithubSettings({ token: args[0], repositories: args[1], apiBaseUrl: args[2] });",
      token,
      benchRepositories.join(", "),
      github!.apiBaseUrl,
    );
    return app;
  };
  const stop = async (app: RunningApp) => {
    await app.stop();
    apps = apps.filter((other) => other !== app);
  };
  // The app's UI process and its children (web, network), by name.
  const family = (app: RunningApp) => {
    const all = processes();
    // The driver's own child, whatever the executable is called.
    const driverPid = app.driver.child.pid!;
    const ui = all.find((p) => p.ppid === driverPid && !p.comm.startsWith("WebKit"));
    return ui ? [ui, ...descendants(ui.pid, all)] : [];
  };
  // Processor time by thread ("process/thread"), in clock ticks: whether the
  // page's thread, the host's main thread or its HTTP and SQL threads are full.
  const threadTicks = (app: RunningApp) => {
    const ticks = new Map<string, number>();
    for (const p of family(app)) {
      let tids: string[];
      try {
        tids = readdirSync(`/proc/${p.pid}/task`);
      } catch {
        continue; // gone meanwhile
      }
      for (const tid of tids) {
        try {
          const stat = readFileSync(`/proc/${p.pid}/task/${tid}/stat`, "utf8");
          const close = stat.lastIndexOf(")");
          const fields = stat.slice(close + 2).split(" ");
          const name = `${p.comm}/${stat.slice(stat.indexOf("(") + 1, close)}/${tid}`;
          ticks.set(name, Number(fields[11]) + Number(fields[12]));
        } catch {
          // gone meanwhile
        }
      }
    }
    return ticks;
  };
  const busiestThreads = (before: Map<string, number>, after: Map<string, number>) =>
    Object.fromEntries(
      [...after]
        .map(([name, ticks]) => [name, +ticksToSeconds(ticks - (before.get(name) ?? 0)).toFixed(2)] as const)
        .filter(([, seconds]) => seconds >= 0.05)
        .sort((a, b) => b[1] - a[1])
        .slice(0, 8),
    );
  const startPerf = (app: RunningApp): ChildProcess | undefined => {
    if (!perfFolder) return undefined;
    const pids = family(app)
      .filter((p) => !p.comm.startsWith("WebKitNetwork"))
      .map((p) => p.pid);
    return spawn(
      "perf",
      ["record", "-F", "1999", "-g", "-o", join(perfFolder, "app-sync.perf.data"), "-p", pids.join(",")],
      { stdio: ["ignore", "ignore", "inherit"] },
    );
  };
  const stopPerf = async (perf: ChildProcess | undefined) => {
    if (!perf) return;
    const ended = new Promise((resolve) => perf.on("close", resolve));
    perf.kill("SIGINT");
    await ended;
  };

  const server = github;
  const phase = async (running: RunningApp, label: string, force: boolean, logSql: boolean, keep = logSql) => {
    const sentBefore = fake.requests.length;
    const tlsBefore = server.tlsConnections();
    keepBodies = keep;
    firstGraphqlAt = undefined;
    const startedAt = performance.now();
    // How busy the fake's thread (this one) was: near 1 means the answers were its to give.
    const elu = nodePerformance.eventLoopUtilization();
    const page = await running.run<PagePhase & { sqlLog: LoggedCall[] }>(
      `// A build from before the host port kept the tallies on the shell module.
       const hostCallTallies = test.hostCallTallies ?? (await test.shell()).hostCallTallies;
       const database = await (await test.database()).openDatabase();
       // Every SQL call of the page's one handle, in the order sent, with its time.
       const sqlLog = [];
       const originals = {};
       if (args[1]) {
         let statements = 0;
         for (const kind of ["execute", "select", "batch"]) {
           const original = (originals[kind] = database[kind]);
           database[kind] = async (...callArgs) => {
             const entry = kind === "batch" ? { kind, statements: callArgs[0] } : { kind, query: callArgs[0], values: callArgs[1] ?? [] };
             statements += kind === "batch" ? callArgs[0].length : 1;
             const logged = statements <= args[2];
             if (logged) sqlLog.push(entry);
             const started = performance.now();
             try {
               return await original.apply(database, callArgs);
             } finally {
               entry.ms = performance.now() - started;
             }
           };
         }
       }
       hostCallTallies(true);
       const started = performance.now();
       const result = await (await test.dataLayer()).syncDesktopGithubData({ force: args[0] });
       const wallMs = performance.now() - started;
       const calls = hostCallTallies(true);
       Object.assign(database, originals);
       const [{ n }] = await database.select("select count(*) as n from pull_requests");
       return { status: result.status, wallMs, calls, stored: n, sqlLog };`,
      force,
      logSql,
      sqlLogStatements,
    );
    const endedAt = performance.now();
    const fakeBusy = +nodePerformance.eventLoopUtilization(elu).utilization.toFixed(2);
    keepBodies = false;
    const sent = fake.requests.slice(sentBefore);
    const hostCalls = Object.fromEntries(
      Object.entries(page.calls).map(([name, tally]) => [
        name,
        `${tally.calls} calls, ${Math.round(tally.totalMs)} ms summed`,
      ]),
    );
    const figures = {
      label,
      status: page.status,
      wallMs: Math.round(page.wallMs),
      // The page's end on this clock: its own wall time from when the script was
      // sent (it starts a few ms later), not when WebDriver has handed back its
      // answer (the SQL log alone is megabytes).
      afterLastGraphqlAnswerMs: sent.some((r) => r.path === "/graphql")
        ? Math.round(startedAt + page.wallMs - lastGraphqlAnswerAt)
        : 0,
      // The listing's part: until the first facts query reached the fake.
      beforeFirstGraphqlMs: firstGraphqlAt === undefined ? 0 : Math.round(firstGraphqlAt - startedAt),
      fakeBusy,
      requests: sent.length,
      requestsByKind: byKind(sent),
      tlsConnectionsAccepted: server.tlsConnections() - tlsBefore,
      hostCalls,
      storedPullRequests: page.stored,
    };
    console.log(JSON.stringify(figures, null, 1));
    return { ...figures, calls: page.calls, sqlLog: page.sqlLog, phaseMs: endedAt - startedAt };
  };

  // Each round: the baseline's first sync on a fresh store, then this build's
  // (with its SQL log and its bodies for curl), then curl's floor.
  const rounds: ({ baselineMs?: number; appMs: number; curlMs: number } & Record<string, number>)[] = [];
  // The page's own floors with the first sync's bodies, 8 at a time, nothing
  // mapped or stored: through the host's HTTP plugin alone, then through the
  // GitHub client as well. Between them and the sync lies the page's own work.
  const pageFloors = async (app: RunningApp, sent: readonly SentBody[]) => {
    const elu = nodePerformance.eventLoopUtilization();
    const floors = await app.run<{ bridgeMs: number; clientMs: number; failed: string[] }>(
      `const shell = await test.shell();
       const { createGithubClient } = await test.github();
       const [bodies, token, apiBaseUrl] = args;
       const failed = [];
       const eightAtATime = async (send) => {
         let next = 0;
         const started = performance.now();
         await Promise.all(Array.from({ length: 8 }, async () => {
           while (next < bodies.length) {
             const index = next++;
             try { await send(bodies[index]); } catch (error) { failed.push(index + ": " + String(error)); }
           }
         }));
         return Math.round(performance.now() - started);
       };
       const origin = new URL(bodies[0].url).origin;
       const headers = { authorization: "token " + token, "content-type": "application/json", accept: "application/vnd.github+json" };
       const bridgeMs = await eightAtATime((body) =>
         shell.pageHost.call("http:fetch", { url: body.url, origin, method: "POST", readJson: true, headers, body: body.body }));
       const client = createGithubClient({ token, apiBaseUrl }, { host: shell.pageHost });
       const clientMs = await eightAtATime((body) => client.request("POST /graphql", JSON.parse(body.body)));
       return { bridgeMs, clientMs, failed };`,
      sent,
      token,
      github!.apiBaseUrl,
    );
    // Without the client's retries a failure shows (libcurl 7.88's HTTP/2 can
    // report a framing error now and then); the time still counts.
    if (floors.failed.length > 0)
      console.warn(`page floors: ${floors.failed.length} failed, first ${floors.failed[0]}`);
    return {
      bridgeFloorMs: floors.bridgeMs,
      clientFloorMs: floors.clientMs,
      floorsFakeBusy: +nodePerformance.eventLoopUtilization(elu).utilization.toFixed(2),
    };
  };
  let first: Awaited<ReturnType<typeof phase>> | undefined;
  let repeat: Awaited<ReturnType<typeof phase>> | undefined;
  let forced: Awaited<ReturnType<typeof phase>> | undefined;
  let bodiesOfFirst: SentBody[] = [];
  for (let round = 0; round < runs; round += 1) {
    let baselineMs: number | undefined;
    if (baselineBinary) {
      const before = await launch(baselineBinary);
      const ticksBefore = threadTicks(before);
      const result = await phase(before, `baseline ${baselineBinary}: first sync`, false, false);
      console.log(JSON.stringify({ baselineCpuSecondsByThread: busiestThreads(ticksBefore, threadTicks(before)) }));
      baselineMs = result.wallMs;
      await stop(before);
    }
    const app = await launch(undefined);
    bodies.length = 0;
    const ticksBefore = threadTicks(app);
    const perf = round === 0 ? startPerf(app) : undefined;
    // Timed without the SQL log: holding every statement in the page, and
    // handing megabytes back through the UI process, slows the sync it measures.
    const own = await phase(app, "app: first sync", false, false, round === 0);
    await stopPerf(perf);
    console.log(JSON.stringify({ appCpuSecondsByThread: busiestThreads(ticksBefore, threadTicks(app)) }));
    if (round === 0) {
      first = own;
      bodiesOfFirst = [...bodies];
      repeat = await phase(app, "app: repeat within five minutes", false, false);
      forced = await phase(app, "app: forced repeat, nothing changed", true, false);
    }
    const floors = await pageFloors(app, bodiesOfFirst);
    await stop(app);
    const curlFolder = mkdtempSync(join(tmpdir(), "kestrova-bench-curl-"));
    try {
      const curl = await curlFloor(bodiesOfFirst, cert.certFile, curlFolder);
      rounds.push({
        ...(baselineMs !== undefined ? { baselineMs } : {}),
        appMs: own.wallMs,
        appBeforeFirstGraphqlMs: own.beforeFirstGraphqlMs,
        appFakeBusy: own.fakeBusy,
        ...floors,
        curlMs: Math.round(curl.ms),
        curlFakeBusy: curl.fakeBusy,
        appAfterLastAnswerMs: own.afterLastGraphqlAnswerMs,
      });
    } finally {
      rmSync(curlFolder, { recursive: true, force: true });
    }
  }
  if (!first || !repeat || !forced) throw new Error("no round ran");
  // The store's floor replays the SQL calls of one more first sync, untimed.
  const logging = await launch(undefined);
  const logged = await phase(logging, "app: first sync with its SQL log (untimed)", false, true, false);
  await stop(logging);
  // The same calls through the page's handle with nothing else running: what
  // the host and the bridge cost, without the sync's other work on the page.
  const replaying = await launch(undefined);
  const quiet = await replaying.run<number[]>(
    `const database = await (await test.database()).openDatabase();
     const times = [];
     for (const call of args[0]) {
       const started = performance.now();
       if (call.kind === "batch") await database.batch(call.statements);
       else await database[call.kind](call.query, call.values);
       times.push(performance.now() - started);
     }
     return times;`,
    logged.sqlLog.map(({ ms: _ms, ...call }) => call),
  );
  await stop(replaying);
  bodies.splice(0, bodies.length, ...bodiesOfFirst);
  console.log(JSON.stringify({ rounds }, null, 1));

  const folder = mkdtempSync(join(tmpdir(), "kestrova-bench-floor-"));
  try {
    const tlsBefore = server.tlsConnections();
    const curlMs = (await curlFloor(bodies, cert.certFile, folder)).ms;
    const curlConnections = server.tlsConnections() - tlsBefore;

    const replayed = await sqliteReplay(logged.sqlLog, folder);
    const batches = logged.sqlLog.flatMap((call, index) => (call.kind === "batch" ? [index] : []));
    const pageSqlMs = logged.sqlLog.reduce((sum, call) => sum + call.ms, 0);
    const ownSqlMs = replayed.reduce((sum, ms) => sum + ms, 0);
    const statementsPerBatch = batches.map((index) => logged.sqlLog[index]?.statements?.length ?? 0);

    const boundMs = Math.ceil(total / 8) * latencyMs;
    const sqlCalls = Object.entries(logged.calls)
      .filter(([name]) => name.startsWith("sql:"))
      .reduce((sum, [, tally]) => sum + tally.calls, 0);
    console.log(
      JSON.stringify(
        {
          repositories: benchRepositories.length,
          pullRequestsPerRepository,
          pullRequests: total,
          latencyMs,
          parallelismBoundMs: boundMs,
          appFirstSyncMs: first.wallMs,
          ...(baselineBinary
            ? {
                baselineFirstSyncMs: median(rounds.map((r) => r.baselineMs ?? 0)),
                appFirstSyncMedianMs: median(rounds.map((r) => r.appMs)),
              }
            : {}),
          curlFloorMedianMs: median(rounds.map((r) => r.curlMs)),
          bridgeFloorMedianMs: median(rounds.map((r) => r.bridgeFloorMs ?? 0)),
          clientFloorMedianMs: median(rounds.map((r) => r.clientFloorMs ?? 0)),
          nodeFirstSyncMs: Math.round(nodeMs),
          curlFloorMs: Math.round(curlMs),
          curlGraphqlRequests: bodies.length,
          curlTlsConnections: curlConnections,
          appOverCurl: +(first.wallMs / curlMs).toFixed(2),
          appOverNode: +(first.wallMs / nodeMs).toFixed(2),
          appMsPerPullRequest: +(first.wallMs / total).toFixed(2),
          appAfterLastGraphqlAnswerMs: first.afterLastGraphqlAnswerMs,
          sqlCallsPerPullRequest: +(sqlCalls / total).toFixed(2),
          sqlLogged: { calls: logged.sqlLog.length, batches: batches.length },
          sqlHostMs: Math.round(pageSqlMs),
          sqliteOwnMs: Math.round(ownSqlMs),
          sqlHostOverSqlite: +(pageSqlMs / ownSqlMs).toFixed(2),
          sqlHostQuietMs: Math.round(quiet.reduce((sum, ms) => sum + ms, 0)),
          sqlHostQuietOverSqlite: +(quiet.reduce((sum, ms) => sum + ms, 0) / ownSqlMs).toFixed(2),
          medianBatch: {
            statements: median(statementsPerBatch),
            hostMs: round(median(batches.map((index) => logged.sqlLog[index]?.ms ?? 0))),
            sqliteMs: round(median(batches.map((index) => replayed[index] ?? 0))),
            hostQuietMs: round(median(batches.map((index) => quiet[index] ?? 0))),
          },
          tlsConnectionsFirstSync: first.tlsConnectionsAccepted,
          repeatRequests: repeat.requests,
          forcedRepeatRequests: forced.requestsByKind,
        },
        null,
        1,
      ),
    );
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
  expect(first.storedPullRequests).toBe(total);
  expect(repeat).toMatchObject({ status: "already-fresh", requests: 0 });
  expect(forced.status).toBe("synced");
});
