// The code-review panel in the real window: a review run from the panel
// through the stand-in Codex on a local bare repository, its finding drawn on
// the diff beside the GitHub thread, a second run on the same head replacing
// the stored one, and the stale notice after a push. Screenshots go to
// e2e-artifacts/pull-request/.
import { existsSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { RunningApp } from "./harness/app";
import { waitForPageSettled } from "./harness/page-settled";
import { saveScreenshot } from "./harness/screenshots";
import { chooseConversationScript, farReviewDiff } from "./harness/review-diffs";
import { launchReviewApp, reviewSetUpScript, type ReviewFixture } from "./harness/review-fixture";
import { waitFor } from "./harness/processes";

const token = "ghp_e2eREVIEWPANELtoken0123456";
let app: RunningApp;
let fixture: ReviewFixture | undefined;
let root: string;
let headSha: string;

beforeAll(async () => {
  ({ app, fixture } = await launchReviewApp());
  ({ root, headSha } = fixture);
});

afterAll(async () => {
  await app?.stop();
  fixture?.remove();
});

const setUp = reviewSetUpScript([
  {
    id: "PRRT_spin",
    is_resolved: false,
    is_outdated: false,
    path: "spin.ts",
    line: 2,
    diff_side: "RIGHT",
    comments: [
      {
        id: "PRRC_1",
        author: { login: "hubot" },
        body: "Should this be *negative*?",
        path: "spin.ts",
        line: 2,
        created_at: "2024-04-01T00:00:00Z",
        url: "https://github.com/acme/widget/pull/7#discussion_r1",
      },
    ],
  },
]);

const flags = `localStorage.setItem('lumbrel:experimental-features:v1', JSON.stringify({ pullRequestDetail: true, codeReviewDetail: true, automaticCodeReview: false, boardChat: false }));`;
const path = "/pull-requests/github%3Aacme%7Ewidget%3A7";

const screenshot = (name: string) => saveScreenshot(app.session, "pull-request", name);

const has = (script: string) => async () => ((await app.session.execute<boolean>(script)) ? true : undefined);

/** Clicks the button reading `label` in the page, once it exists and is enabled. */
async function press(label: string): Promise<void> {
  await waitFor(
    has(
      `return !![...document.querySelectorAll('button, [role=tab]')].find((e) => e.textContent.trim() === ${JSON.stringify(label)} && !e.disabled);`,
    ),
    `button ${label}`,
  );
  await app.session.execute(
    `[...document.querySelectorAll('button, [role=tab]')].find((e) => e.textContent.trim() === arguments[0] && !e.disabled).click();`,
    [label],
  );
}

async function openReviewTab(): Promise<void> {
  await app.session.navigate(`kestrova://app${path}`);
  await app.ready();
  await waitFor(
    has("return document.querySelector('main h1')?.textContent === 'Make widgets spin';"),
    "the detail view",
  );
  await press("Code review");
  await waitFor(
    has("return !!document.querySelector('.review-diff-file #github-review-thread-PRRT_spin');"),
    "the thread on the diff",
  );
}

const codexRuns = () =>
  existsSync(join(root, "codex-runs.txt"))
    ? readFileSync(join(root, "codex-runs.txt"), "utf8").split("\n").filter(Boolean).length
    : 0;

describe("the code-review panel in the app", () => {
  it("runs a review from the panel and draws its finding on the diff beside the GitHub thread", async () => {
    await app.run(`${setUp}\n${flags}`, token, headSha);
    await openReviewTab();
    expect(
      await app.session.execute<string>("return document.querySelector('#code-review-panel').textContent;"),
    ).toContain("No code review has been run for this pull request yet.");
    await press("Run review");
    await waitFor(
      has("return !!document.querySelector('.review-diff-file #ai-review-comment-0-spin-ts-2');"),
      "the finding on the diff",
    );
    const shown = await app.session.execute<Record<string, string>>(
      `const file = document.querySelector('#ai-review-comment-0-spin-ts-2').closest('.review-diff-file');
       return { path: file.querySelector('.font-mono').textContent,
                finding: file.querySelector('#ai-review-comment-0-spin-ts-2').textContent,
                thread: file.querySelector('#github-review-thread-PRRT_spin').textContent,
                summary: document.querySelector('[aria-label="Review summary"]').textContent,
                navigator: [...document.querySelectorAll('select[aria-label="Jump to review conversation"] option')].map((o) => o.textContent).join(' | ') };`,
    );
    expect(shown.path).toBe("spin.ts");
    expect(shown.finding).toContain("Turn inverted");
    expect(shown.finding).toContain("Local AI · not on GitHub");
    expect(shown.thread).toContain("Should this be negative?");
    expect(shown.summary).toContain("70% confidence");
    expect(shown.navigator).toBe("GitHub · hubot · spin.ts:2 | Codex · spin.ts:2 · Turn inverted");
    expect(codexRuns()).toBe(1);
    await screenshot("review-panel-findings.png");
    await app.session.execute(
      "document.querySelector('#github-review-thread-PRRT_spin').scrollIntoView({ block: 'center' });",
    );
    await screenshot("review-panel-findings-on-diff.png");

    // The same head again: the new run replaces the stored one, which stays the only one shown.
    await press("Run review");
    await waitFor(async () => (codexRuns() === 2 ? true : undefined), "the second run");
    await waitFor(
      has(
        "return [...document.querySelectorAll('button')].some((e) => e.textContent.trim() === 'Run review' && !e.disabled);",
      ),
      "the panel idle again",
    );
    expect(
      await app.session.execute<number>(
        "return document.querySelectorAll('[aria-label=\"Full review\"] article').length;",
      ),
    ).toBe(1);
  });

  it("shows what the agent last said while it waits for the network, then that it cannot reach its model service", async () => {
    const waiting = JSON.stringify({
      type: "error",
      message: "Reconnecting... waiting for network (Connection failed: error sending request)",
    });
    writeFileSync(
      join(root, "unreachable"),
      [JSON.stringify({ type: "turn.started" }), waiting, waiting].map((line) => `${line}\n`).join(""),
    );
    try {
      await app.run(`const hooks = await test.ai(); hooks.setCodexNetworkWaitForTesting(60_000);`);
      await openReviewTab();
      await press("Run review");
      await waitFor(
        has(
          "return document.querySelector('[data-testid=code-review-activity]')?.textContent === 'Codex is waiting for the network to reach its model service.';",
        ),
        "what the agent last said",
      );
      await screenshot("review-panel-waiting-for-network.png");
      await app.run(`const hooks = await test.ai(); hooks.setCodexNetworkWaitForTesting(1);`);
      await waitFor(
        has(
          "return document.querySelector('#code-review-panel').textContent.includes('Codex cannot reach its model service');",
        ),
        "the unreachable sentence",
      );
      const said = await app.session.execute<string>(
        "return document.querySelector('#code-review-panel [role=alert], #code-review-panel .text-destructive')?.textContent ?? '';",
      );
      expect(said).toContain(
        "Codex cannot reach its model service: it waited 1 second for the network and was stopped.",
      );
      await screenshot("review-panel-unreachable.png");
    } finally {
      rmSync(join(root, "unreachable"), { force: true });
      await app.run(`const hooks = await test.ai(); hooks.setCodexNetworkWaitForTesting(undefined);`);
    }
  });

  it("reaches every thread, the finding and the links of the diff by Tab, in diff order, with a focus ring", async () => {
    const comment = (id: string, path: string, line: number, login: string) => ({
      id,
      author: { login },
      body: `Look at line ${line}.`,
      path,
      line,
      created_at: "2024-04-01T00:00:00Z",
      url: `https://github.com/acme/widget/pull/7#discussion_${id}`,
    });
    const thread = (id: string, path: string, line: number, login: string) => ({
      id,
      is_resolved: false,
      is_outdated: false,
      path,
      line,
      diff_side: "RIGHT",
      comments: [comment(`${id}_c`, path, line, login)],
    });
    // Listed against the diff's order: the later file's thread first.
    const twoThreads = reviewSetUpScript([
      thread("PRRT_spin", "spin.ts", 2, "hubot"),
      thread("PRRT_agents", "AGENTS.md", 1, "monalisa"),
    ]);
    await app.run(twoThreads, token, headSha);
    await openReviewTab();
    await waitFor(
      has(
        "return !!document.querySelector('.review-diff-file #github-review-thread-PRRT_agents') && !!document.querySelector('.review-diff-file #ai-review-comment-0-spin-ts-2');",
      ),
      "both threads and the finding on the diff",
    );
    await app.session.execute(
      "[...document.querySelectorAll('button')].find((e) => e.textContent.trim() === 'Run review').focus();",
    );
    const stops: { stop: string; ring: string }[] = [];
    for (let step = 0; step < 7; step += 1) {
      await app.session.pressKeys("\uE004");
      stops.push(
        await app.session.execute<{ stop: string; ring: string }>(
          `const e = document.activeElement;
           const name = e.getAttribute('aria-label') ?? e.closest('[id]')?.id ?? '';
           return { stop: e.tagName.toLowerCase() + ' ' + name, ring: getComputedStyle(e).boxShadow };`,
        ),
      );
      if (step === 2) await screenshot("review-panel-tab-thread.png");
      if (step === 4) await screenshot("review-panel-tab-finding.png");
    }
    expect(stops.map((s) => s.stop)).toEqual([
      "button Next review conversation",
      "select Jump to review conversation",
      "summary github-review-thread-PRRT_agents",
      "a Open monalisa's comment on GitHub",
      "article Turn inverted",
      "summary github-review-thread-PRRT_spin",
      "a Open hubot's comment on GitHub",
    ]);
    // Every stop on the diff draws its ring.
    for (const { stop, ring } of stops.slice(2)) expect([stop, ring]).not.toEqual([stop, "none"]);
    await screenshot("review-panel-tab-link.png");
  });

  it("marks the stored review stale after a push and keeps its findings on the diff", async () => {
    const { work, origin, git } = fixture!;
    writeFileSync(join(work, "spin.ts"), "export const speed = 2;\nexport const turn = -1;\n");
    git(["commit", "-q", "-am", "faster"], work);
    const pushed = git(["rev-parse", "HEAD"], work).trim();
    git(["push", "-q", "-f", origin, "HEAD:refs/heads/feature", "HEAD:refs/pull/7/head"], work);
    await app.run(setUp, token, pushed);
    await openReviewTab();
    await waitFor(
      has("return document.querySelector('[role=status]')?.textContent.includes('Code changed since this review');"),
      "the stale notice",
    );
    const notice = await app.session.execute<string>(
      "return document.querySelector('#code-review-panel [role=status]').textContent;",
    );
    expect(notice).toContain(
      "These findings remain visible for context, but the effective pull request diff needs a fresh review.",
    );
    expect(
      await app.session.execute<boolean>(
        "return !!document.querySelector('.review-diff-file #ai-review-comment-0-spin-ts-2');",
      ),
    ).toBe(true);
    await screenshot("review-panel-stale.png");
  });
});

// The app waits 15 s for an anchor's file to be drawn and then lets it settle: a jump's own bound is well past that,
// for a machine whose frames load stretches.
const jumpDeadlineMs = 60_000;

describe("the conversation navigator in the app", () => {
  it(
    "lands every jump on its target, inside the view and focused, however far the target is",
    async () => {
      await app.session.navigate("kestrova://app/");
      await app.ready();
      // The app's own redirect, decided once its root queries have answered, must not land while the jumps run.
      await waitForPageSettled(app);
      const { run, diff, anchors } = farReviewDiff();
      await app.run(
        `const { mountCodeReviewPanel } = await test.codeReview();
       mountCodeReviewPanel('e2e-review', { reviews: { data: [args[0]], isLoading: false }, diff: { data: args[1], isLoading: false }, runState: { kind: 'idle' } });`,
        run,
        diff,
      );
      const count = await waitFor(
        async () =>
          (await app.session.execute<number>(
            "return document.querySelectorAll('select[aria-label=\"Jump to review conversation\"] option').length;",
          )) || undefined,
        "the navigator",
      );
      expect(count).toBe(22);
      // Far jumps both ways: first, last, second, last but one, ...
      const order = Array.from({ length: count }, (_, at) => (at % 2 === 0 ? at / 2 : count - 1 - (at - 1) / 2));
      const missed: string[] = [];
      for (const index of order) {
        await app.session.execute(chooseConversationScript, [index]);
        // The app says when its jump has ended (the anchor held still in view, or it gave up); each probe is short,
        // so a slow frame on a loaded machine delays the answer and never times a script out.
        const landed = await waitFor(
          () =>
            app.session.execute<{ state: string; anchor: string; inView: boolean; top: number } | null>(
              `const nav = document.querySelector('nav[aria-label="Review conversation navigation"]');
             if (nav.dataset.revealTarget !== arguments[0] || nav.dataset.reveal === 'running') return null;
             const found = [...document.querySelectorAll('.code-review-diff [id^="github-review-thread-"], .code-review-diff [id^="ai-review-comment-"]')]
               .find((e) => e.contains(document.activeElement));
             const target = found ?? document.activeElement;
             const rect = target.getBoundingClientRect();
             return { state: nav.dataset.reveal, anchor: target.id, top: rect.top,
                      inView: rect.top >= nav.getBoundingClientRect().bottom && rect.bottom <= innerHeight };`,
              [anchors[index]],
            ),
          `the jump to conversation ${index}`,
          jumpDeadlineMs,
        );
        if (landed.state !== "landed" || landed.anchor !== anchors[index] || !landed.inView) {
          missed.push(`${index}: ${JSON.stringify(landed)}`);
        }
      }
      expect(missed).toEqual([]);
      // From the keyboard: the key that picks the far conversation must not stop its own jump.
      await app.session.execute(
        "document.querySelector('select[aria-label=\"Jump to review conversation\"]').focus();",
      );
      await app.session.pressKeys("\uE010"); // End: the last conversation
      const byKeyboard = await waitFor(
        () =>
          app.session.execute<string | undefined>(
            `const found = [...document.querySelectorAll('.code-review-diff [id^="github-review-thread-"], .code-review-diff [id^="ai-review-comment-"]')]
             .find((e) => e.contains(document.activeElement));
           return found && found.id === arguments[0] ? found.id : undefined;`,
            [anchors[count - 1]],
          ),
        "the last conversation focused from the keyboard",
      );
      expect(byKeyboard).toBe(anchors[count - 1]);
      await screenshot("review-navigator-far-jump.png");
    },
    23 * jumpDeadlineMs,
  );
});
