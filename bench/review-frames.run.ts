// On demand, after a build, under a display:
//   xvfb-run -a npx vitest run --config bench/vitest.config.ts review-frames
// The code-review panel's frames in the app's own web view: the intervals
// between frames (median, 95th percentile, longest) over the navigator's jumps
// through a 40-file diff with 22 conversations (two passes, far jumps both
// ways) and over a scroll through the 300-file diff, a step per frame. Each
// phase lasts well over the web process's 20 s memory poll, so a release that
// stalls the view shows. KESTROVA_BENCH_BINARY measures another build's
// executable; KESTROVA_BENCH_STEP_PX is the scroll step (default 800).

import { afterAll, it } from "vitest";
import { launchApp, type RunningApp } from "../e2e/harness/app";
import { waitFor } from "../e2e/harness/processes";
import { farReviewDiff, largeReviewDiff, largeReviewRun } from "../e2e/harness/review-diffs";

const STEP_PX = Number(process.env.KESTROVA_BENCH_STEP_PX ?? 800);
const JUMP_PASSES = 2;

let app: RunningApp | undefined;

afterAll(async () => {
  await app?.stop();
});

interface Figures {
  frames: number;
  median: number;
  p95: number;
  longest: number;
  seconds: number;
}

function figuresOf(stamps: number[]): Figures {
  const gaps = stamps.slice(1).map((stamp, at) => stamp - stamps[at]!);
  const sorted = [...gaps].sort((a, b) => a - b);
  const at = (fraction: number) => sorted[Math.min(sorted.length - 1, Math.floor(fraction * sorted.length))] ?? 0;
  return {
    frames: gaps.length,
    median: at(0.5),
    p95: at(0.95),
    longest: sorted.at(-1) ?? 0,
    seconds: (stamps.at(-1)! - stamps[0]!) / 1000,
  };
}

const line = (name: string, f: Figures) =>
  `${name}: ${f.frames} frames in ${f.seconds.toFixed(1)} s, interval median ${f.median.toFixed(0)} ms, ` +
  `95th percentile ${f.p95.toFixed(0)} ms, longest ${f.longest.toFixed(0)} ms`;

// Every frame's time, from now until `takeFrames`.
const recordFrames = `window.__frames = []; const tick = (t) => { if (!window.__frames) return; window.__frames.push(t); requestAnimationFrame(tick); }; requestAnimationFrame(tick);`;
const takeFrames = `const frames = window.__taken ?? window.__frames; window.__frames = window.__taken = undefined; return frames;`;

it("measures the code-review panel's frames over jumps and a long scroll", async () => {
  app = await launchApp({ binary: process.env.KESTROVA_BENCH_BINARY });
  const running = app;
  await running.ready();
  await running.run("await test.codeReview();");
  const mount = (data: { run: unknown; diff: unknown }) =>
    running.run(
      `const { mountCodeReviewPanel } = await test.codeReview();
       window.__unmount?.();
       window.__unmount = mountCodeReviewPanel('bench-review', { reviews: { data: [args[0]], isLoading: false }, diff: { data: args[1], isLoading: false }, runState: { kind: 'idle' } });`,
      data.run,
      data.diff,
    );

  // Jumps: far both ways, each waited for until the app says it has ended.
  const far = farReviewDiff();
  await mount(far);
  const count = await waitFor(
    async () =>
      (await running.session.execute<number>(
        "return document.querySelectorAll('select[aria-label=\"Jump to review conversation\"] option').length;",
      )) || undefined,
    "the navigator",
    120_000,
  );
  const order = Array.from({ length: count }, (_, at) => (at % 2 === 0 ? at / 2 : count - 1 - (at - 1) / 2));
  await running.session.execute(recordFrames);
  const outcomes: Record<string, number> = {};
  for (let pass = 0; pass < JUMP_PASSES; pass += 1) {
    for (const index of order) {
      // Chosen and waited for inside the page: a WebDriver poll every 50 ms would cost the page frames of its own.
      const ended = await running.run<string | null>(
        `const select = document.querySelector('select[aria-label="Jump to review conversation"]');
         const nav = document.querySelector('nav[aria-label="Review conversation navigation"]');
         select.value = String(args[0]);
         select.dispatchEvent(new Event('change', { bubbles: true }));
         const until = performance.now() + 15000;
         while (performance.now() < until) {
           if (nav.dataset.revealTarget === args[1] && nav.dataset.reveal !== 'running') return nav.dataset.reveal;
           await new Promise((resolve) => requestAnimationFrame(resolve));
         }
         return null;`,
        index,
        far.anchors[index],
      );
      // A jump still running after the page's wait (a loaded machine) is waited for from here.
      const outcome =
        ended ??
        (await waitFor(
          () =>
            running.session.execute<string | null>(
              `const nav = document.querySelector('nav[aria-label="Review conversation navigation"]');
               return nav.dataset.revealTarget === arguments[0] && nav.dataset.reveal !== 'running' ? nav.dataset.reveal : null;`,
              [far.anchors[index]],
            ),
          `jump ${index}`,
          120_000,
        ));
      outcomes[outcome] = (outcomes[outcome] ?? 0) + 1;
    }
  }
  const jumps = figuresOf(await running.session.execute<number[]>(takeFrames));
  console.log(`${line(`navigator, ${JUMP_PASSES * count} jumps`, jumps)}; outcomes ${JSON.stringify(outcomes)}`);

  // A scroll through the 300-file diff, one step a frame, from the top to the bottom once every row is placed
  // (drawn, or held by its chunk's height far from the view).
  await mount({ run: largeReviewRun, diff: largeReviewDiff() });
  await waitFor(
    async () =>
      (await running.session.execute<boolean>(
        `const placed = [...document.querySelectorAll('.review-diff-file [role=rowgroup]')].reduce((sum, group) => sum + Number(group.dataset.rows ?? 0), 0);
         // Before chunks held their height, every row was drawn.
         return Math.max(placed, document.querySelectorAll('.review-diff-file [role=row]').length) >= 299 * 13 + 5001;`,
      )) || undefined,
    "every row of the 300-file diff placed",
    300_000,
  );
  await running.session.execute(
    `document.scrollingElement.scrollTop = 0;
     window.__scrolled = false;
     ${recordFrames}
     const step = () => {
       const page = document.scrollingElement;
       // The frames end with the scroll, not with the next WebDriver call.
       if (page.scrollTop + innerHeight >= page.scrollHeight - 1) { window.__taken = window.__frames; window.__frames = undefined; window.__scrolled = page.scrollHeight; return; }
       // Whether the middle of the view shows rows or a chunk still waiting for its frame.
       const middle = document.elementFromPoint(innerWidth / 2, innerHeight / 2);
       window.__shown = (window.__shown ?? 0) + (middle?.closest('[role=row]') ? 1 : 0);
       window.__looked = (window.__looked ?? 0) + (middle?.closest('.review-diff-file') ? 1 : 0);
       page.scrollTop += arguments[0];
       requestAnimationFrame(step);
     };
     requestAnimationFrame(step);`,
    [STEP_PX],
  );
  const height = await waitFor(
    () => running.session.execute<number | null>("return window.__scrolled || null;"),
    "the end of the scroll",
    600_000,
  );
  const scroll = figuresOf(await running.session.execute<number[]>(takeFrames));
  const [shown, looked] = await running.session.execute<[number, number]>("return [window.__shown, window.__looked];");
  console.log(
    `${line(`scroll through the 300-file diff (${height} px, ${STEP_PX} px a frame)`, scroll)}; ` +
      `rows under the middle of the view in ${shown} of ${looked} frames over a file`,
  );
}, 1_200_000);
