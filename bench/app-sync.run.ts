// On demand, after a build, under a display (as root, for /etc/hosts):
//   xvfb-run -a npx vitest run --config bench/vitest.config.ts app-sync
// The GitHub sync inside the built app (automation mode, the real web view,
// the host's SQL and HTTP plugins, the vault) against the fake GitHub
// Enterprise over HTTPS with latency, on a fresh store: the first sync, a
// repeat and a forced repeat. Beside it, in the same run, the same first sync
// in Node (the sync engine on better-sqlite3, the fake called in-process).
// BENCH_LATENCY=<ms> changes the latency (50).

import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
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
import { benchRepositories, pullRequestsPerRepository, seedBenchGithub } from "./sync-data";

const latencyMs = Number(process.env.BENCH_LATENCY ?? 50);
const host = "ghe.kestrova-bench.test";
const token = "ghp_benchToken0123456789abcdefABCDEF01";
const total = benchRepositories.length * pullRequestsPerRepository;

let app: RunningApp | undefined;
let github: RunningFakeGithubServer | undefined;
let cert: TestCertificate | undefined;
let unmapHost: (() => void) | undefined;

afterAll(async () => {
  await app?.stop();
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

it(`app-sync: ${total} pull requests at ${latencyMs} ms latency, in the app and in Node`, async () => {
  const nodeMs = await nodeFirstSync();

  unmapHost = mapHostToLoopback(host);
  cert = makeCertificate([host]);
  const fake = new FakeGithub({ flavour: "enterprise", token, viewerLogin: "bob", latencyMs });
  seedBenchGithub(fake);
  github = await startFakeGithubServer({ fake, hostName: host, tls: { cert: cert.cert, key: cert.key }, http2: true });
  app = await launchApp({ dirs: makeAppDirs(), env: { KESTROVA_TEST_TLS_CERT: cert.certFile } });
  await app.ready();
  await app.run(
    "await (await test.dataLayer()).saveDesktopGithubSettings({ token: args[0], repositories: args[1], apiBaseUrl: args[2] });",
    token,
    benchRepositories.join(", "),
    github.apiBaseUrl,
  );

  const running = app;
  const server = github;
  const phase = async (label: string, force: boolean) => {
    const sentBefore = fake.requests.length;
    const tlsBefore = server.tlsConnections();
    const page = await running.run<PagePhase>(
      `const shell = await test.shell();
       shell.hostCallTallies(true);
       const started = performance.now();
       const result = await (await test.dataLayer()).syncDesktopGithubData({ force: args[0] });
       const wallMs = performance.now() - started;
       const calls = shell.hostCallTallies(true);
       const database = await (await test.database()).openDatabase();
       const [{ n }] = await database.select("select count(*) as n from pull_requests");
       return { status: result.status, wallMs, calls, stored: n };`,
      force,
    );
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
      requests: sent.length,
      requestsByKind: byKind(sent),
      tlsConnectionsAccepted: server.tlsConnections() - tlsBefore,
      hostCalls,
      storedPullRequests: page.stored,
    };
    console.log(JSON.stringify(figures, null, 1));
    return { ...figures, calls: page.calls };
  };

  const first = await phase("app: first sync", false);
  const repeat = await phase("app: repeat within five minutes", false);
  const forced = await phase("app: forced repeat, nothing changed", true);

  const boundMs = Math.ceil(total / 8) * latencyMs;
  const sqlCalls = Object.entries(first.calls)
    .filter(([name]) => name.startsWith("sql:"))
    .reduce((sum, [, tally]) => sum + tally.calls, 0);
  console.log(
    JSON.stringify(
      {
        pullRequests: total,
        latencyMs,
        parallelismBoundMs: boundMs,
        appFirstSyncMs: first.wallMs,
        nodeFirstSyncMs: Math.round(nodeMs),
        appOverBound: +(first.wallMs / boundMs).toFixed(2),
        appOverNode: +(first.wallMs / nodeMs).toFixed(2),
        sqlCallsPerPullRequest: +(sqlCalls / total).toFixed(2),
        tlsConnectionsFirstSync: first.tlsConnectionsAccepted,
        repeatRequests: repeat.requests,
        forcedRepeatRequests: forced.requestsByKind,
      },
      null,
      1,
    ),
  );
  expect(first.storedPullRequests).toBe(total);
  expect(repeat).toMatchObject({ status: "already-fresh", requests: 0 });
  expect(forced.status).toBe("synced");
});
