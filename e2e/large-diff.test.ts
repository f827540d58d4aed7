// A pull request whose one new file is one line of 95 MiB of a control byte
// (not NUL, so git diffs it as text), on a local bare repository, its diff
// opened in the real window: the window answers a script within a second all
// the while, and the file is named as too large with its link to GitHub while
// the other file's patch is drawn. Screenshots go to e2e-artifacts/pull-request/.
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { RunningApp } from "./harness/app";
import { saveScreenshot } from "./harness/screenshots";
import { launchReviewApp, reviewSetUpScript, type ReviewFixture } from "./harness/review-fixture";
import { waitFor } from "./harness/processes";

const token = "ghp_e2eLARGEDIFFtoken0123456789";
let app: RunningApp;
let fixture: ReviewFixture | undefined;

beforeAll(async () => {
  ({ app, fixture } = await launchReviewApp());
});

afterAll(async () => {
  await app?.stop();
  fixture?.remove();
});

const flags = `localStorage.setItem('lumbrel:experimental-features:v1', JSON.stringify({ pullRequestDetail: true, codeReviewDetail: true, automaticCodeReview: false, boardChat: false }));`;
const path = "/pull-requests/github%3Aacme%7Ewidget%3A7";

describe("a pull request with a file too large to show", () => {
  it("keeps the window answering while its diff loads and names the file as too large", async () => {
    const { work, origin, git } = fixture!;
    writeFileSync(join(work, "generated.txt"), "\u0001".repeat(95 << 20) + "\n");
    git(["add", "generated.txt"], work);
    git(["commit", "-q", "-m", "generated"], work);
    const head = git(["rev-parse", "HEAD"], work).trim();
    git(["push", "-q", "-f", origin, "HEAD:refs/heads/feature", "HEAD:refs/pull/7/head"], work);
    await app.run(`${reviewSetUpScript()}\n${flags}`, token, head);
    await app.session.navigate(`kestrova://app${path}`);
    await app.ready();
    await waitFor(
      async () =>
        (await app.session.execute<boolean>(
          "return [...document.querySelectorAll('[role=tab]')].some((e) => e.textContent.trim() === 'Code review');",
        ))
          ? true
          : undefined,
      "the detail view",
    );
    await app.session.execute(
      "[...document.querySelectorAll('[role=tab]')].find((e) => e.textContent.trim() === 'Code review').click();",
    );

    // A script answers within a second throughout, until the file is shown as too large.
    let slowest = 0;
    let shown = false;
    const deadline = Date.now() + 240_000;
    while (!shown && Date.now() < deadline) {
      const started = Date.now();
      shown = await app.session.execute<boolean>(
        "return [...document.querySelectorAll('.review-diff-file')].some((e) => e.textContent.includes('not shown: too large'));",
      );
      slowest = Math.max(slowest, Date.now() - started);
    }
    expect(shown).toBe(true);
    expect(slowest).toBeLessThan(1000);
    console.log(`slowest script answer while the diff loaded: ${slowest} ms`);

    const block = await app.session.execute<Record<string, string | null>>(
      `const file = [...document.querySelectorAll('.review-diff-file')].find((e) => e.textContent.includes('not shown: too large'));
       const link = file.querySelector('a[aria-label="View generated.txt on GitHub"]');
       return { path: file.querySelector('.font-mono').textContent, href: link && link.getAttribute('href'),
                spin: !!document.querySelector('[role=table][aria-label="Diff of spin.ts"]') };`,
    );
    expect(block.path).toBe("generated.txt");
    expect(block.href).toMatch(/^https:\/\/github\.com\/acme\/widget\/pull\/7\/files#diff-[0-9a-f]{64}$/);
    expect(block.spin).toBe(true);
    await app.session.execute(
      "[...document.querySelectorAll('.review-diff-file')].find((e) => e.textContent.includes('not shown: too large')).scrollIntoView({ block: 'center' });",
    );
    await saveScreenshot(app.session, "pull-request", "large-diff-too-large.png");
  });
});
