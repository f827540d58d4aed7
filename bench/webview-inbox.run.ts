// On demand, after a build, under a display:
//   xvfb-run -a npx vitest run --config bench/vitest.config.ts webview-inbox
// The reviewer-turn benchmark of turn.run.ts inside the app's own web view
// (JavaScriptCore, the real SQL plugin): the classification and board items of
// pull requests held in the page, and getDesktopReviewerInbox plus the board
// items over a store of 5,000 pull requests. KESTROVA_BUILD_DIR picks the build.

import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { performance } from "node:perf_hooks";
import { afterAll, it } from "vitest";
import { launchApp, makeAppDirs, type RunningApp } from "../e2e/harness/app";
import { openTestDatabase } from "../web/store/testing/node-database";
import { actors, fillStore, median, nowMs, pullRequestCount, rounds, syntheticPullRequest } from "./turn-data";

const chunk = 250;
const dirs = makeAppDirs();
let app: RunningApp | undefined;

afterAll(async () => {
  await app?.stop();
});

interface Timings {
  inbox: number[];
  board: number[];
  cards: number;
}

it(`classifies and reads ${pullRequestCount} pull requests in the web view`, async () => {
  // The store, filled in Node before the app starts (the page then only opens it).
  mkdirSync(dirs.appData, { recursive: true });
  const database = await openTestDatabase(join(dirs.appData, "lumbrel.sqlite"));
  const filling = performance.now();
  await fillStore(database);
  database.close();
  console.log(
    `store filled with ${pullRequestCount} pull requests in ${((performance.now() - filling) / 1000).toFixed(1)} s`,
  );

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

  const stored = await running.run<Timings & { statements: { query: string; values: unknown[] }[]; bytes: number }>(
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
     const recording = { ...database, select: async (query, values = []) => {
       statements.push({ query, values });
       const rows = await database.select(query, values);
       bytes += JSON.stringify(rows).length;
       return rows;
     } };
     await readModels.createReadModelOperations({ ...environment, database: async () => recording, readGithubSettings, now: () => nowMs }).getDesktopReviewerInbox();
     const readTimes = [], boardTimes = [];
     let cards = 0;
     for (let round = 0; round < rounds; round += 1) {
       const started = performance.now();
       const inbox = await operations.getDesktopReviewerInbox();
       const read = performance.now();
       const board = turn.buildBoardItems(inbox, undefined, undefined, nowMs);
       boardTimes.push(performance.now() - read);
       readTimes.push(read - started);
       cards = board.items.length + board.inactiveItems.length;
     }
     return { inbox: readTimes, board: boardTimes, cards, statements, bytes };`,
    nowMs,
    rounds,
  );
  console.log(
    `web view, getDesktopReviewerInbox over ${pullRequestCount} stored pull requests (host SQL plugin), median of ${rounds}: ` +
      `read and classified ${median(stored.inbox).toFixed(1)} ms, board items ${median(stored.board).toFixed(1)} ms (${stored.cards} cards)`,
  );

  // The floor: SQLite's own time for the same statements on the same file.
  const statementsFile = join(dirs.root, "inbox-statements.json");
  writeFileSync(statementsFile, JSON.stringify(stored.statements));
  const floor = JSON.parse(
    execFileSync("python3", [
      join(import.meta.dirname, "sqlite-floor.py"),
      join(dirs.appData, "lumbrel.sqlite"),
      statementsFile,
      String(rounds),
    ]).toString(),
  ) as { median: number; statements: number; rows: number };
  console.log(
    `SQLite's own time for the read's ${floor.statements} statements (${floor.rows} rows, ` +
      `${(stored.bytes / 1e6).toFixed(2)} MB as JSON), median of ${rounds}: ${floor.median.toFixed(1)} ms; ` +
      `the read in the page takes ${(median(stored.inbox) / floor.median).toFixed(2)}x that`,
  );
});
