// On-demand benchmark of the road from GitHub into the store: a first
// repository-mode sync of 4 repositories x 200 open pull requests against the
// fake GitHub with 50 ms of latency per request (listing, facts and ingest
// into a SQLite file), then a second sync in which nothing changed. Then the
// same through the sync engine's `syncDesktopGithubData`: a full sync, a
// repeat (answered from the freshness gate) and a forced repeat.
//
//   npx vitest run --config bench/vitest.config.ts github-sync

import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { v4 as uuidv4 } from "uuid";
import { expect, it } from "vitest";
import { isUnchangedEntry } from "../web/store/ingest/snapshot";
import { createPullRequestSource } from "../web/github/source";
import { createSyncEngine } from "../web/github/sync";
import { createFakeGithub } from "../web/github/testing/fake-github";
import type { Database } from "../web/store/database";
import { ingestSnapshot } from "../web/store/ingest";
import { openTestDatabase } from "../web/store/testing/node-database";
import { createPromiseMutex } from "../web/store/write-mutex";
import { benchRepositories, listedPullRequests, seedBenchGithub } from "./sync-data";

const repositories = benchRepositories;
const latencyMs = Number(process.env.BENCH_LATENCY ?? 50);
const factParallelism = 8;
const seed = seedBenchGithub;

async function knownVersions(database: Database): Promise<Record<string, string>> {
  const rows = await database.select<{ full_name: string; number: number; github_updated_at: string | null }>(
    "select r.full_name, p.number, p.github_updated_at from pull_requests p join github_repositories r on r.id = p.repository_id",
  );
  return Object.fromEntries(
    rows
      .filter((row) => row.github_updated_at)
      .map((row) => [`${row.full_name}#${row.number}`, row.github_updated_at as string]),
  );
}

it("github-sync: a first and an unchanged repository-mode sync", async () => {
  const folder = mkdtempSync(join(tmpdir(), "kestrova-bench-"));
  const database = await openTestDatabase(join(folder, "lumbrel.sqlite"));
  // As the host's SQL plugin runs it: no sync to disk per statement under the write-ahead journal.
  await database.execute("pragma synchronous = normal");
  const writeMutex = createPromiseMutex();
  const fake = createFakeGithub({ latencyMs });
  seed(fake);

  // One sync as the engine runs it: stored versions in, listing, then every
  // changed snapshot ingested inside one pass of the write lock.
  const sync = async (label: string) => {
    const sentBefore = fake.requests.length;
    const started = performance.now();
    const source = createPullRequestSource({
      token: fake.token,
      repositories,
      transport: fake.transport({ waitUnitMs: 1000 }),
    });
    const listed = await source.listPullRequests({ knownPullRequestVersions: await knownVersions(database) });
    const listedAt = performance.now();
    let written = 0;
    let ignored = 0;
    await writeMutex(database, async () => {
      for (const snapshot of listed) {
        if (isUnchangedEntry(snapshot)) {
          ignored += 1;
          continue;
        }
        if ((await ingestSnapshot(database, snapshot, { viewerLogin: "bob" })).isFreshEnough) written += 1;
        else ignored += 1;
      }
    });
    const finished = performance.now();
    const sent = fake.requests.slice(sentBefore);
    const figures = {
      label,
      pullRequests: listed.length,
      written,
      ignored,
      requests: sent.length,
      graphqlRequests: sent.filter((request) => request.path === "/graphql").length,
      restRequests: sent.filter((request) => request.path !== "/graphql").length,
      listingAndFactsMs: Math.round(listedAt - started),
      ingestMs: Math.round(finished - listedAt),
      wallMs: Math.round(finished - started),
    };
    console.log(JSON.stringify(figures));
    return figures;
  };

  try {
    const total = listedPullRequests;
    const factBoundMs = Math.ceil(total / factParallelism) * latencyMs;
    console.log(
      `bound of the fact fetches at ${factParallelism} in parallel and ${latencyMs} ms a request: ${factBoundMs} ms for ${total} pull requests`,
    );
    const first = await sync("first sync");
    const second = await sync("second sync, nothing changed");
    expect(first.written).toBe(total);
    expect(second.written).toBe(0);
    expect(second.graphqlRequests).toBe(0);
  } finally {
    database.close();
    rmSync(folder, { recursive: true, force: true });
  }
});

it("github-sync: syncDesktopGithubData, then a repeat and a forced repeat", async () => {
  const folder = mkdtempSync(join(tmpdir(), "kestrova-bench-"));
  const database = await openTestDatabase(join(folder, "lumbrel.sqlite"));
  await database.execute("pragma synchronous = normal");
  const fake = createFakeGithub({ latencyMs });
  seed(fake);
  const { syncDesktopGithubData } = createSyncEngine({
    database: () => Promise.resolve(database),
    loadCredentials: async () => ({ repositories, viewerLogin: "bob", tokenConfigured: true, token: fake.token }),
    createSource: (options) => createPullRequestSource({ ...options, transport: fake.transport({ waitUnitMs: 1000 }) }),
    now: () => Date.now(),
    newRunId: () => uuidv4(),
    warn: (...parts) => console.warn(...parts),
    failureRecordWaitMs: 10_000,
  });

  const phase = async (label: string, force: boolean) => {
    const sentBefore = fake.requests.length;
    const started = performance.now();
    const result = await syncDesktopGithubData(force ? { force } : {});
    const wallMs = Math.round(performance.now() - started);
    const sent = fake.requests.slice(sentBefore);
    const [run] = await database.select<{ ingested_pull_requests: number; ignored_pull_requests: number }>(
      "select ingested_pull_requests, ignored_pull_requests from sync_runs order by started_at desc, rowid desc limit 1",
    );
    const figures = {
      label,
      status: result.status,
      requests: sent.length,
      graphqlRequests: sent.filter((request) => request.path === "/graphql").length,
      restRequests: sent.filter((request) => request.path !== "/graphql").length,
      lastRun: run,
      wallMs,
    };
    console.log(JSON.stringify(figures));
    return figures;
  };

  try {
    const first = await phase("syncDesktopGithubData", false);
    const repeat = await phase("repeat within five minutes", false);
    const forced = await phase("forced repeat, nothing changed", true);
    expect(first.status).toBe("synced");
    expect(first.lastRun?.ingested_pull_requests).toBe(listedPullRequests);
    expect(repeat).toMatchObject({ status: "already-fresh", requests: 0 });
    expect(forced).toMatchObject({ status: "synced", graphqlRequests: 0 });
    expect(forced.lastRun?.ignored_pull_requests).toBe(listedPullRequests);
  } finally {
    database.close();
    rmSync(folder, { recursive: true, force: true });
  }
});
