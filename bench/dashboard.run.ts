// On demand, after a build, under a display:
//   xvfb-run -a npx vitest run --config bench/vitest.config.ts dashboard
// The dashboard in the app's own web view with 500 open pull requests stored
// (the inbox reads the 250 most recently updated, and the board draws a card
// for each): the time from a click on a turn filter, and from a keystroke in
// the label filter's search and in the board filter field, to React's commit
// ("rendered"), to the style and layout after it ("laid out", forced at once)
// and to the end of the next frame's rendering update ("next frame"). Then
// the memory (PSS) of the app's processes idle on the board.
// KESTROVA_BUILD_DIR picks the build; KESTROVA_BENCH_BASELINE_BINARY names
// another build whose launches alternate with this one's (same machine load);
// KESTROVA_BENCH_RUNS launches of each (default 3), KESTROVA_BENCH_IDLE_MS the
// idle wait before the memory is read (default 5000), KESTROVA_BENCH_WINDOW
// ("2560x1440") a window size other than the app's default (the display must
// be as large: xvfb-run -s "-screen 0 2600x1600x24").

import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, it } from "vitest";
import { appBinary, launchApp, makeAppDirs } from "../e2e/harness/app";
import { waitFor } from "../e2e/harness/processes";
import { openTestDatabase } from "../web/store/testing/node-database";
import { descendants } from "./proc";
import { fillStore, median, rounds } from "./turn-data";

const count = 500;
const RUNS = Number(process.env.KESTROVA_BENCH_RUNS ?? 3);
const IDLE_MS = Number(process.env.KESTROVA_BENCH_IDLE_MS ?? 5000);
const BASELINE = process.env.KESTROVA_BENCH_BASELINE_BINARY;
const WINDOW = /^(\d+)x(\d+)$/.exec(process.env.KESTROVA_BENCH_WINDOW ?? "");
const work = mkdtempSync(join(tmpdir(), "kestrova-dashboard-bench-"));
afterAll(() => rmSync(work, { recursive: true, force: true }));

/** Milliseconds per step, by the step's name. */
interface Timings {
  commit: Record<string, number[]>;
  layout: Record<string, number[]>;
  frame: Record<string, number[]>;
  /** Steps that found the board gone for a moment, and what stood in its place the first time. */
  interruptions: number;
  seen?: string;
  /** The first step's time to the end of the next frame: the first click after the launch. */
  first?: number;
}

interface Launch {
  turnFilter: Timings;
  labelSearch: Timings;
  boardField: Timings;
  /** Cards of the list (its set size when only those near the screen are drawn), and those in the page. */
  cards: number;
  drawn: number;
  counts: string[];
  pssMiB: number;
  /** The page's viewport, CSS pixels. */
  viewport: string;
}

// Each step: the action, then React's commit (a discrete event's render is
// flushed in a microtask queued by the event), then the style and layout it
// needs (forced here; the frame would do them anyway), then the next frame.
const measure = `
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  const microtask = () => new Promise((resolve) => queueMicrotask(resolve));
  // A stored board stays on screen through syncs that fail; a step that finds it
  // gone counts the moment, keeps what stood in its place the first time and is skipped.
  const boardGone = (out) => {
    if (document.getElementById('all')) return false;
    out.interruptions += 1;
    out.seen ??= document.querySelector('main')?.innerHTML.slice(0, 300);
    return true;
  };
  window.__measure = async (steps, rounds) => {
    const out = { commit: {}, layout: {}, frame: {}, interruptions: 0 };
    const add = (kind, name, ms) => (out[kind][name] ??= []).push(ms);
    for (let round = 0; round < rounds; round += 1) {
      for (const [name, step] of steps) {
        if (boardGone(out)) continue;
        await frame();
        const started = performance.now();
        step();
        await microtask();
        add('commit', name, performance.now() - started);
        void document.documentElement.offsetHeight;
        add('layout', name, performance.now() - started);
        await frame();
        add('frame', name, performance.now() - started);
        out.first ??= performance.now() - started;
      }
    }
    return out;
  };`;

// The list's length: the set size its cards carry, or the cards in the page when all of them are.
const cardsOnBoard = `
  window.cardsOnBoard = () => {
    const cards = document.querySelectorAll('article[data-pull-request-id]');
    const size = cards[0]?.getAttribute('aria-setsize');
    return size ? Number(size) : cards.length;
  };`;

function pssMiB(pids: number[]): number {
  let kib = 0;
  for (const pid of pids) {
    try {
      kib += Number(/^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"))?.[1] ?? 0);
    } catch {
      // gone meanwhile
    }
  }
  return kib / 1024;
}

async function launchOnce(binary: string, store: string): Promise<Launch> {
  const dirs = makeAppDirs();
  mkdirSync(dirs.appData, { recursive: true });
  copyFileSync(store, join(dirs.appData, "lumbrel.sqlite"));
  const app = await launchApp({ dirs, binary });
  try {
    await app.ready();
    await app.run(
      `const layer = await test.dataLayer();
       // A token for an address that does not resolve: the board is the stored one, the syncs fail.
       await layer.saveDesktopGithubSettings({ token: 'ghp_benchToken0123456789abcdefABCDEFGH', repositories: args[0], apiBaseUrl: 'https://ghe.kestrova-bench.invalid/api/v3' });
       await layer.saveDesktopOnboardingState({ version: 1, completedAt: new Date().toISOString() });`,
      Array.from({ length: 20 }, (_, index) => `octo/app${index}`).join(", "),
    );
    if (WINDOW) await app.session.setWindowRect({ width: Number(WINDOW[1]), height: Number(WINDOW[2]) });
    await app.session.navigate("kestrova://app/");
    await app.ready();
    // The first sync has failed and the board is on the page with its cards:
    // from the page's load on, a step would meet the board's first read (its
    // placeholder) and the start-up's own work.
    await app.run(cardsOnBoard);
    await waitFor(
      () =>
        app.session.execute<boolean | undefined>(
          `const all = /· (\\d+)$/.exec(document.getElementById('all')?.textContent ?? '');
           return (all && Number(all[1]) > 0 && document.querySelector('[data-testid=sync-failure-line]') &&
             cardsOnBoard() === Number(all[1])) || undefined;`,
        ),
      "the board after the failed sync",
      60_000,
    );
    await app.run(measure);

    const turnFilter = await app.run<Timings>(
      `const steps = ["your-move", "waiting", "stalled", "all"].map((id) => [id, () => document.getElementById(id).click()]);
       return window.__measure(steps, args[0]);`,
      rounds,
    );
    const labelSearch = await app.run<Timings>(
      `document.querySelector('[aria-label^="Filter by label"]').click();
       await new Promise((resolve) => setTimeout(resolve, 100));
       const field = document.querySelector('input[aria-label="Search labels"]');
       const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
       const typeText = (text) => [text, () => { setValue.call(field, text); field.dispatchEvent(new Event('input', { bubbles: true })); }];
       return window.__measure(["b", "bu", "bug", "x", ""].map(typeText), args[0]);`,
      rounds,
    );
    const boardField = await app.run<Timings>(
      `document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
       await new Promise((resolve) => setTimeout(resolve, 100));
       const field = document.getElementById('github-review-query');
       const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
       const typeText = (text) => [text, () => { setValue.call(field, text); field.dispatchEvent(new Event('input', { bubbles: true })); }];
       return window.__measure(["i", "is", "is:", "is:o", ""].map(typeText), args[0]);`,
      rounds,
    );
    const shown = await app.run<{ cards: number; drawn: number; counts: string[]; viewport: string }>(
      `return { cards: window.cardsOnBoard(), drawn: document.querySelectorAll('article[data-pull-request-id]').length,
                viewport: innerWidth + 'x' + innerHeight,
                counts: [...document.querySelectorAll('[aria-label="Dashboard filter"] button[aria-pressed]')].map((b) => b.textContent) };`,
    );
    await new Promise((resolve) => setTimeout(resolve, IDLE_MS));
    const family = descendants(app.driver.child.pid!).map((p) => p.pid);
    return { turnFilter, labelSearch, boardField, ...shown, pssMiB: pssMiB(family) };
  } catch (error) {
    throw new Error(`${String(error)}\n${binary}'s output:\n${app.driver.output().slice(-3000)}`, { cause: error });
  } finally {
    await app.stop();
  }
}

const all = (timings: Timings[], kind: "commit" | "layout" | "frame", name?: string) =>
  timings.flatMap((t) =>
    Object.entries(t[kind]).flatMap(([step, ms]) => (name === undefined || step === name ? ms : [])),
  );

function summary(timings: Timings[], names?: string[]) {
  const figures = (name?: string) => ({
    rendered: median(all(timings, "commit", name)),
    laidOut: median(all(timings, "layout", name)),
    nextFrame: median(all(timings, "frame", name)),
    worstFrame: Math.max(...all(timings, "frame", name)),
  });
  const seen = timings.find((t) => t.seen)?.seen;
  return {
    medianMs: figures(),
    samples: all(timings, "frame").length,
    interruptions: timings.reduce((sum, t) => sum + t.interruptions, 0),
    ...(seen ? { boardGoneShowed: seen } : {}),
    ...(names ? { byStepMedianMs: Object.fromEntries(names.map((name) => [name, figures(name)])) } : {}),
  };
}

it(`renders filter changes and searches over ${count} open pull requests`, async () => {
  const store = join(work, "store.sqlite");
  const database = await openTestDatabase(store);
  await fillStore(database, count, { allOpen: true });
  database.close();

  const builds: Record<string, string> = { app: appBinary, ...(BASELINE ? { baseline: BASELINE } : {}) };
  const launches: Record<string, Launch[]> = Object.fromEntries(Object.keys(builds).map((kind) => [kind, []]));
  for (let run = 0; run < RUNS; run++) {
    for (const [kind, binary] of Object.entries(builds)) launches[kind]!.push(await launchOnce(binary, store));
  }
  const report = {
    storedOpenPullRequests: count,
    runs: RUNS,
    roundsPerRun: rounds,
    ...Object.fromEntries(
      Object.entries(launches).map(([kind, runs]) => [
        kind,
        {
          binary: builds[kind],
          cardsShown: runs.map((run) => run.cards),
          firstTurnFilterClickNextFrameMs: runs.map((run) => Math.round(run.turnFilter.first ?? Number.NaN)),
          cardsInPage: runs.map((run) => run.drawn),
          viewport: runs[0]!.viewport,
          filterBar: runs[0]!.counts,
          turnFilterClick: summary(
            runs.map((run) => run.turnFilter),
            ["your-move", "waiting", "stalled", "all"],
          ),
          labelSearchKeystroke: summary(runs.map((run) => run.labelSearch)),
          boardFilterFieldKeystroke: summary(runs.map((run) => run.boardField)),
          idleOnBoardPssMiB: {
            median: +median(runs.map((run) => run.pssMiB)).toFixed(1),
            all: runs.map((run) => +run.pssMiB.toFixed(1)),
          },
        },
      ]),
    ),
  };
  console.log(JSON.stringify(report, null, 2));
});
