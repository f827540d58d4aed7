// On demand, after a build, under a display:
//   xvfb-run -a npx vitest run --config bench/vitest.config.ts dashboard
// The dashboard in the app's own web view with 500 pull requests on the board:
// the time from a click on a turn filter, and from a keystroke in the label
// filter's search, to the rendered board (React's commit, and the next frame
// after it). KESTROVA_BUILD_DIR picks the build.

import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { afterAll, it } from "vitest";
import { launchApp, makeAppDirs, type RunningApp } from "../e2e/harness/app";
import { waitFor } from "../e2e/harness/processes";
import { openTestDatabase } from "../web/store/testing/node-database";
import { fillStore, median, rounds } from "./turn-data";

const count = 500;
const dirs = makeAppDirs();
let app: RunningApp | undefined;

afterAll(async () => {
  await app?.stop();
});

interface Timings {
  commit: number[];
  frame: number[];
}

const report = (what: string, timings: Timings) =>
  console.log(
    `web view, dashboard with ${count} pull requests, ${what}, median of ${timings.commit.length}: ` +
      `rendered ${median(timings.commit).toFixed(1)} ms, next frame ${median(timings.frame).toFixed(1)} ms ` +
      `(worst ${Math.max(...timings.frame).toFixed(1)} ms)`,
  );

it(`renders filter changes and searches over ${count} pull requests`, async () => {
  mkdirSync(dirs.appData, { recursive: true });
  const database = await openTestDatabase(join(dirs.appData, "lumbrel.sqlite"));
  await fillStore(database, count);
  database.close();

  app = await launchApp({ dirs });
  await app.ready();
  const running = app;
  await running.run(
    `const layer = await test.dataLayer();
     // A token for an address that does not resolve: the board is the stored one, the syncs fail.
     await layer.saveDesktopGithubSettings({ token: 'ghp_benchToken0123456789abcdefABCDEFGH', repositories: args[0], apiBaseUrl: 'https://ghe.kestrova-bench.invalid/api/v3' });
     await layer.saveDesktopOnboardingState({ version: 1, completedAt: new Date().toISOString() });`,
    Array.from({ length: 20 }, (_, index) => `octo/app${index}`).join(", "),
  );
  await running.session.navigate("kestrova://app/");
  await running.ready();
  await waitFor(
    () =>
      running.session.execute<boolean | undefined>(
        "return document.querySelectorAll('article[data-pull-request-id]').length > 0 || undefined;",
      ),
    "the board",
    60_000,
  );

  // Each step: the action, then the commit it causes (a click is rendered at once), then the next frame.
  const measure = `
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    window.__measure = async (steps, rounds) => {
      const commit = [], next = [];
      for (let round = 0; round < rounds; round += 1) {
        for (const step of steps) {
          await frame();
          const started = performance.now();
          step();
          commit.push(performance.now() - started);
          await frame();
          next.push(performance.now() - started);
        }
      }
      return { commit, frame: next };
    };`;
  await running.run(measure);

  const turnFilters = await running.run<Timings>(
    `const button = (start) => [...document.querySelectorAll('[aria-label="Dashboard filter"] button')].find((b) => b.textContent.startsWith(start));
     const steps = ["Your move", "Waiting on author", "Stalled", "All"].map((name) => () => button(name).click());
     return window.__measure(steps, args[0]);`,
    rounds,
  );
  report("turn filter click", turnFilters);

  const labelSearch = await running.run<Timings>(
    `document.querySelector('[aria-label="Filter by label"]').click();
     await new Promise((resolve) => setTimeout(resolve, 100));
     const field = document.querySelector('input[aria-label="Search labels"]');
     const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
     const typeText = (text) => () => { setValue.call(field, text); field.dispatchEvent(new Event('input', { bubbles: true })); };
     const steps = ["b", "bu", "bug", "x", ""].map(typeText);
     return window.__measure(steps, args[0]);`,
    rounds,
  );
  report("label search keystroke", labelSearch);

  const boardSearch = await running.run<Timings>(
    `document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
     await new Promise((resolve) => setTimeout(resolve, 100));
     const field = document.getElementById('github-review-query');
     const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
     const typeText = (text) => () => { setValue.call(field, text); field.dispatchEvent(new Event('input', { bubbles: true })); };
     const steps = ["i", "is", "is:", "is:o", ""].map(typeText);
     return window.__measure(steps, args[0]);`,
    rounds,
  );
  report("board filter field keystroke", boardSearch);

  const shown = await running.run<{ cards: number; counts: string[] }>(
    `return { cards: document.querySelectorAll('article[data-pull-request-id]').length,
              counts: [...document.querySelectorAll('[aria-label="Dashboard filter"] button[aria-pressed]')].map((b) => b.textContent) };`,
  );
  console.log(`cards shown ${shown.cards}; filter bar ${shown.counts.join(", ")}`);
});
