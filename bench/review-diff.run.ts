// On demand, after a build, under a display:
//   xvfb-run -a npx vitest run --config bench/vitest.config.ts review-diff
// The code-review panel's diff in the app's own web view: a pull request of 300
// changed files, one of them 5,000 lines long, with findings and threads on it.
// Prints the time from the mount to the first diff row on screen, to every row
// placed (drawn, or held by its chunk's height far from the view), to the
// first highlighted token, and the longest gap of a 10 ms
// heartbeat on the main thread meanwhile. KESTROVA_BUILD_DIR picks the build.

import { afterAll, it } from "vitest";
import { launchApp, type RunningApp } from "../e2e/harness/app";
import { waitFor } from "../e2e/harness/processes";
import { largeReviewDiff, largeReviewRun } from "../e2e/harness/review-diffs";

let app: RunningApp | undefined;

afterAll(async () => {
  await app?.stop();
});

// A round runs in the page on its own and leaves its figures on `window`; the
// benchmark only asks for them in short scripts, so a loaded machine stretches
// the round without any script running into WebDriver's timeout.
const startRound = `const [diff, run] = args;
  const { mountCodeReviewPanel } = await test.codeReview();
  window.__round = undefined;
  let longest = 0, last = performance.now();
  const beat = setInterval(() => { const now = performance.now(); longest = Math.max(longest, now - last); last = now; }, 10);
  const start = performance.now();
  const unmount = mountCodeReviewPanel('bench-review', { reviews: { data: [run], isLoading: false }, diff: { data: diff, isLoading: false }, runState: { kind: 'idle' } });
  const rowCount = () => document.querySelectorAll('.review-diff-file [role=row]').length;
  // Rows far from the view are held by their chunk's height: placed, not drawn.
  const placed = () => [...document.querySelectorAll('.review-diff-file [role=rowgroup]')].reduce((sum, group) => sum + Number(group.dataset.rows ?? 0), 0);
  const marks = {};
  const checks = {
    firstRow: () => document.querySelector('.review-diff-file [role=cell]'),
    // A token drawn by its colour's class (or inline, for a colour without one).
    highlighted: () => document.querySelector('.review-diff-file [role=cell] > span[class^="text-[#"], .review-diff-file [role=cell] > span[style]'),
    // Before chunks held their height, every row was drawn.
    allRows: () => Math.max(placed(), rowCount()) >= 299 * 13 + 5001,
  };
  const look = () => {
    for (const [name, check] of Object.entries(checks)) if (!(name in marks) && check()) marks[name] = performance.now() - start;
    if (Object.keys(marks).length < 3) return requestAnimationFrame(() => setTimeout(look, 0));
    clearInterval(beat);
    const rows = rowCount();
    unmount();
    window.__round = { ...marks, longestGap: longest, rows };
  };
  look();`;

it("opens a 300-file diff with a 5,000-line file in the web view", async () => {
  app = await launchApp();
  await app.ready();
  const running = app;
  // Load the module first, so only the panel's own work is timed.
  await running.run("await test.codeReview();");
  for (let round = 0; round < 3; round += 1) {
    await running.run(startRound, largeReviewDiff(), largeReviewRun);
    const figures = await waitFor(
      () => running.session.execute<Record<string, number> | null>("return window.__round ?? null;"),
      `round ${round + 1}`,
      300_000,
    );
    console.log(
      `round ${round + 1}: first diff row ${figures.firstRow!.toFixed(0)} ms, every row placed ${figures.allRows!.toFixed(0)} ms, first highlight ${figures.highlighted!.toFixed(0)} ms, ${figures.rows} rows drawn, longest main-thread gap ${figures.longestGap!.toFixed(0)} ms`,
    );
  }
}, 1_200_000);
