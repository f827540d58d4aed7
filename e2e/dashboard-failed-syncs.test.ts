// A stored board in the real window while GitHub cannot be reached (its server
// name does not resolve): the board stays on screen through the first failed
// sync and a second one, only the line under the header says the sync failed.
// A watcher in the page notes every moment after the board's first paint in
// which its list of cards or the board itself stood aside for the placeholder.
import { copyFileSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, expect, it } from "vitest";
import { fillStore } from "../bench/turn-data";
import { openTestDatabase } from "../web/store/testing/node-database";
import { launchApp, makeAppDirs, type RunningApp } from "./harness/app";
import { openConfiguredBoard } from "./harness/configured-board";
import { waitFor } from "./harness/processes";
import { saveScreenshot } from "./harness/screenshots";

const token = "ghp_e2eFailedSyncsToken0123456789abcdefA";
// ".invalid" never resolves. How soon the machine's DNS server says so is its
// own affair (a request waits out its resolver's time-out when the server does
// not answer), so the waits for a failed sync are long bounds.
const failedSync = 150_000;
const unresolvable = "https://ghe.kestrova-failed-syncs.invalid/api/v3";
const repositories = Array.from({ length: 20 }, (_, index) => `octo/app${index}`).join(", ");
const stored = 60;

const work = mkdtempSync(join(tmpdir(), "kestrova-failed-syncs-"));
let app: RunningApp;

beforeAll(async () => {
  const store = join(work, "store.sqlite");
  const database = await openTestDatabase(store);
  await fillStore(database, stored, { allOpen: true });
  database.close();
  const dirs = makeAppDirs();
  mkdirSync(dirs.appData, { recursive: true });
  copyFileSync(store, join(dirs.appData, "lumbrel.sqlite"));
  app = await launchApp({ dirs });
  await app.ready();
  await openConfiguredBoard(app, { token, repositories, apiBaseUrl: unresolvable });
  // Installed as soon as the page has mounted: the first sync is still running.
  await app.run(
    `const main = document.querySelector('main');
     const watch = (window.__boardWatch = { shownAt: undefined, gone: [] });
     const look = () => {
       const feed = main.querySelector('[role=feed][aria-label="Pull requests"]');
       const placeholder = main.querySelector('[aria-label="Loading the dashboard"]');
       if (watch.shownAt === undefined) {
         if (feed && !placeholder) watch.shownAt = performance.now();
         return;
       }
       if (!feed || placeholder) {
         const what = placeholder ? 'the loading placeholder' : 'no list of cards';
         const last = watch.gone[watch.gone.length - 1];
         if (last?.what !== what || last.until !== undefined) watch.gone.push({ what, at: Math.round(performance.now()) });
       } else {
         const last = watch.gone[watch.gone.length - 1];
         if (last && last.until === undefined) last.until = Math.round(performance.now());
       }
     };
     look();
     new MutationObserver(look).observe(main, { childList: true, subtree: true, attributes: true });`,
  );
});

afterAll(async () => {
  await app?.stop();
  rmSync(work, { recursive: true, force: true });
});

const screenshot = (name: string) => saveScreenshot(app.session, "dashboard-failed-syncs", name);

interface Watch {
  shownAt?: number;
  gone: { what: string; at: number; until?: number }[];
}

const watched = () => app.run<Watch>("return window.__boardWatch;");
const syncButton = "[data-testid=sync-failure-line] button";

/** Whether the failure line's "Sync with GitHub now" can be pressed (no sync runs). */
const idleFailureLine = () =>
  app.session.execute<boolean>(
    `const button = document.querySelector(arguments[0]);
     return !!button && !button.disabled && button.textContent.trim() === 'Sync with GitHub now';`,
    [syncButton],
  );

it("keeps the stored board on screen through two failed syncs", async () => {
  await waitFor(
    async () => ((await idleFailureLine()) ? true : undefined),
    "the first sync's failure line",
    failedSync,
  );
  expect((await watched()).shownAt).toBeDefined();
  await screenshot("after-first-failed-sync.png");

  // A second sync, as the user starts it from the failure line.
  await (await app.session.findElement(syncButton)).click();
  await waitFor(
    async () =>
      (await app.session.execute<boolean>(`return !!document.querySelector(arguments[0])?.disabled;`, [syncButton]))
        ? true
        : undefined,
    "the second sync to start",
    10_000,
  );
  await waitFor(async () => ((await idleFailureLine()) ? true : undefined), "the second sync's failure", failedSync);
  await screenshot("after-second-failed-sync.png");

  const watch = await watched();
  expect(watch.gone).toEqual([]);
  const board = await app.session.execute<{ failure: string; cards: number; setSize: string | null }>(
    `return {
       failure: document.querySelector('[data-testid=sync-failure-line]').textContent.trim(),
       cards: document.querySelectorAll('[role=feed] article[data-pull-request-id]').length,
       setSize: document.querySelector('[role=feed] article[data-pull-request-id]')?.getAttribute('aria-setsize') ?? null,
     };`,
  );
  expect(board.failure).toMatch(/^The last sync failed\. /);
  expect(board.cards).toBeGreaterThan(0);
  expect(Number(board.setSize)).toBeGreaterThan(0);
}, 330_000);
