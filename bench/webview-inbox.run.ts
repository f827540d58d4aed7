// On demand, after a build, under a display:
//   xvfb-run -a npx vitest run --config bench/vitest.config.ts webview-inbox
// The reviewer-turn benchmark of turn.run.ts inside the app's own web view
// (JavaScriptCore, the real SQL plugin): the classification and board items of
// pull requests held in the page, and getDesktopReviewerInbox plus the board
// items over a store of 5,000 pull requests. KESTROVA_BUILD_DIR picks the build.

import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { performance } from "node:perf_hooks";
import { afterAll, it } from "vitest";
import { appBinary, launchApp, makeAppDirs, type RunningApp } from "../e2e/harness/app";
import { openTestDatabase } from "../web/store/testing/node-database";
import { actors, fillStore, median, nowMs, pullRequestCount, rounds, syntheticPullRequest } from "./turn-data";

const chunk = 250;
const dirs = makeAppDirs();
/** The filled store every launch starts from a copy of. */
const template = join(mkdtempSync(join(tmpdir(), "kestrova-inbox-")), "filled.sqlite");
// A store filled by an earlier run (the fill takes half a minute); written when missing.
const cachedStore = process.env.KESTROVA_BENCH_INBOX_STORE;
const BASELINE = process.env.KESTROVA_BENCH_BASELINE_BINARY;
const passes = Number(process.env.KESTROVA_BENCH_RUNS ?? 2);
let app: RunningApp | undefined;

afterAll(async () => {
  await app?.stop();
  rmSync(dirname(template), { recursive: true, force: true });
});

interface Timings {
  inbox: number[];
  board: number[];
  cards: number;
}

it(`classifies and reads ${pullRequestCount} pull requests in the web view`, async () => {
  // The store, filled in Node before the app starts (the page then only opens it).
  if (cachedStore && existsSync(cachedStore)) {
    copyFileSync(cachedStore, template);
  } else {
    const database = await openTestDatabase(template);
    const filling = performance.now();
    await fillStore(database);
    database.close();
    console.log(
      `store filled with ${pullRequestCount} pull requests in ${((performance.now() - filling) / 1000).toFixed(1)} s`,
    );
    if (cachedStore) copyFileSync(template, cachedStore);
  }
  mkdirSync(dirs.appData, { recursive: true });
  copyFileSync(template, join(dirs.appData, "lumbrel.sqlite"));

  app = await launchApp({ dirs });
  await app.ready();
  const running = app;

  for (const count of [250, pullRequestCount]) {
    await running.run("window.__bench = [];");
    for (let from = 0; from < count; from += chunk) {
      const part = Array.from({ length: Math.min(chunk, count - from) }, (_, i) => syntheticPullRequest(from + i));
      await running.run("window.__bench.push(...args[0]);", part);
    }
    const timings = await running.run<Timings & { first: number }>(
      `const [actors, nowMs, rounds] = args;
       const turn = await test.turn();
       const pullRequests = window.__bench;
       const now = new Date(nowMs).toISOString();
       const inboxTimes = [], boardTimes = [];
       let cards = 0, first = 0;
       for (let round = 0; round < rounds; round += 1) {
         const started = performance.now();
         const inbox = turn.buildReviewerInbox({ viewer: actors[0], actors, pullRequests, now });
         const classified = performance.now();
         const board = turn.buildBoardItems(inbox, undefined, undefined, nowMs);
         const built = performance.now();
         inboxTimes.push(classified - started);
         boardTimes.push(built - classified);
         cards = board.items.length + board.inactiveItems.length;
         if (round === 0) first = built - started;
       }
       return { inbox: inboxTimes, board: boardTimes, cards, first };`,
      actors,
      nowMs,
      rounds,
    );
    console.log(
      `web view, turn model, ${count} pull requests in the page, median of ${rounds}: ` +
        `inbox ${median(timings.inbox).toFixed(1)} ms, board items ${median(timings.board).toFixed(1)} ms ` +
        `(${timings.cards} cards), together ${(median(timings.inbox) + median(timings.board)).toFixed(1)} ms; ` +
        `first (cold) round ${timings.first.toFixed(1)} ms`,
    );
  }

  await running.stop();
  app = undefined;

  // The stored read, alternating this build and the baseline on fresh copies
  // of the same store, so both meet the same machine load and neither sees an
  // index the other's migrations added.
  const builds: [string, string][] = [
    ["app", appBinary],
    ...(BASELINE ? [["baseline", BASELINE] as [string, string]] : []),
  ];
  const reads: Record<string, StoredRead[]> = Object.fromEntries(builds.map(([kind]) => [kind, []]));
  for (let pass = 0; pass < passes; pass += 1) {
    for (const [kind, binary] of builds) reads[kind]!.push(await storedRead(binary));
  }
  for (const [kind, binary] of builds) {
    const all = reads[kind]!;
    const last = all[all.length - 1]!;
    const readMs = median(all.map((read) => median(read.inbox)));
    const floorMs = median(all.map((read) => read.floor.median));
    console.log(
      `${kind} (${binary}), getDesktopReviewerInbox over ${pullRequestCount} stored pull requests (host SQL plugin), ` +
        `median of ${passes} launches x ${rounds} rounds: read and classified ${readMs.toFixed(1)} ms ` +
        `(launches: ${all.map((read) => median(read.inbox).toFixed(0)).join(", ")}), ` +
        `board items ${median(all.map((read) => median(read.board))).toFixed(1)} ms (${last.cards} cards)`,
    );
    console.log(
      `${kind}: where the read goes (medians): its ${last.statements.length} statements sent as the read sends them ` +
        `${median(all.map((read) => median(read.sqlOnly))).toFixed(1)} ms, the rest (mapping, actors, classification) ` +
        `${(readMs - median(all.map((read) => median(read.sqlOnly)))).toFixed(1)} ms; ` +
        `each statement alone in the page: ${last.perStatement.map((ms) => ms.toFixed(1)).join(", ")} ms`,
    );
    console.log(
      `${kind}: SQLite's own time for the read's ${last.floor.statements} statements (${last.floor.rows} rows, ` +
        `${(last.bytes / 1e6).toFixed(2)} MB of rows as JSON), median: ${floorMs.toFixed(1)} ms ` +
        `(each: ${last.floor.each.map((ms) => ms.toFixed(1)).join(", ")} ms); ` +
        `the read in the page takes ${(readMs / floorMs).toFixed(2)}x that`,
    );
  }
});

interface StoredRead extends Timings {
  statements: { query: string; values: unknown[] }[];
  bytes: number;
  /** The recorded statements sent together, as the read sends them, without the mapping. */
  sqlOnly: number[];
  /** Each recorded statement sent alone, median. */
  perStatement: number[];
  floor: { median: number; statements: number; rows: number; each: number[] };
}

/** One launch of `binary` on a fresh copy of the filled store: the stored read and SQLite's floor under it. */
async function storedRead(binary: string): Promise<StoredRead> {
  const launchDirs = makeAppDirs();
  mkdirSync(launchDirs.appData, { recursive: true });
  const store = join(launchDirs.appData, "lumbrel.sqlite");
  copyFileSync(template, store);
  const launched = await launchApp({ dirs: launchDirs, binary });
  try {
    await launched.ready();
    const read = await launched.run<Omit<StoredRead, "floor">>(
      `const [nowMs, rounds] = args;
       const readModels = await test.readModels();
       const turn = await test.turn();
       const { readGithubSettings } = await test.settings();
       const environment = await test.environment();
       const operations = readModels.createReadModelOperations({ ...environment, readGithubSettings, now: () => nowMs });
       // One more read whose statements and answered rows are recorded, for the floor below.
       const database = await environment.database();
       const statements = [];
       let bytes = 0;
       // Both kinds of select are recorded: rows by column name, and one JSON value per row.
       const recording = { ...database, select: async (query, values = []) => {
         statements.push({ query, values });
         const rows = await database.select(query, values);
         bytes += JSON.stringify(rows).length;
         return rows;
       } };
       if (database.selectJson) recording.selectJson = async (query, values = []) => {
         statements.push({ query, values, json: true });
         const rows = await database.selectJson(query, values);
         bytes += JSON.stringify(rows).length;
         return rows;
       };
       await readModels.createReadModelOperations({ ...environment, database: async () => recording, readGithubSettings, now: () => nowMs }).getDesktopReviewerInbox();
       const readTimes = [], boardTimes = [], sqlOnly = [], alone = statements.map(() => []);
       let cards = 0;
       for (let round = 0; round < rounds; round += 1) {
         const started = performance.now();
         const inbox = await operations.getDesktopReviewerInbox();
         const read = performance.now();
         const board = turn.buildBoardItems(inbox, undefined, undefined, nowMs);
         boardTimes.push(performance.now() - read);
         readTimes.push(read - started);
         cards = board.items.length + board.inactiveItems.length;
         const sent = performance.now();
         await Promise.all(statements.map(({ query, values, json }) => json ? database.selectJson(query, values) : database.select(query, values)));
         sqlOnly.push(performance.now() - sent);
         for (const [index, { query, values, json }] of statements.entries()) {
           const one = performance.now();
           await (json ? database.selectJson(query, values) : database.select(query, values));
           alone[index].push(performance.now() - one);
         }
       }
       const middle = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
       return { inbox: readTimes, board: boardTimes, cards, statements, bytes, sqlOnly, perStatement: alone.map(middle) };`,
      nowMs,
      rounds,
    );
    // The floor: SQLite's own time for the same statements on the same file.
    const statementsFile = join(launchDirs.root, "inbox-statements.json");
    writeFileSync(statementsFile, JSON.stringify(read.statements));
    const floor = JSON.parse(
      execFileSync("python3", [
        join(import.meta.dirname, "sqlite-floor.py"),
        store,
        statementsFile,
        String(rounds),
      ]).toString(),
    ) as StoredRead["floor"];
    return { ...read, floor };
  } finally {
    await launched.stop();
  }
}
