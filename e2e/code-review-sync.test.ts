// The open code-review tab follows a sync: a stored review of the pull
// request's head, then a push on the fake GitHub and the tray's Sync now, and
// the tab says the code changed without being left. Screenshots go to
// e2e-artifacts/pull-request/.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FakeGithub } from "../web/github/testing/fake-github";
import { fakeSha, fakeTime, type FakePullRequest } from "../web/github/testing/fake-github-model";
import { launchWithFakeGithub } from "./harness/app-with-github";
import type { RunningApp } from "./harness/app";
import type { HttpsFakeGithub } from "./harness/https-github";
import { saveScreenshot } from "./harness/screenshots";
import { waitFor } from "./harness/processes";
import { reviewAnswer } from "./harness/review-fixture";

const host = "ghe.kestrova-review-sync.test";
const token = "ghp_e2eReviewSyncToken0123456789abcdefAB";
const id = "github:acme~widget:7";
const path = "/pull-requests/github%3Aacme%7Ewidget%3A7";
const firstHead = fakeSha("first head");

let github: HttpsFakeGithub;
let app: RunningApp;
let pull: FakePullRequest;

beforeAll(async () => {
  const fake = new FakeGithub({ flavour: "enterprise", token, viewerLogin: "mona" });
  pull = fake.addPullRequest("acme/widget", {
    number: 7,
    title: "Make widgets spin",
    author: "octo",
    requestedReviewers: ["mona"],
    headRefOid: firstHead,
    files: [
      {
        filename: "spin.ts",
        status: "modified",
        additions: 1,
        deletions: 1,
        patch: "@@ -1,2 +1,2 @@\n export const speed = 1;\n-export const turn = 1;\n+export const turn = -1;",
      },
    ],
  });
  ({ github, app } = await launchWithFakeGithub(host, fake));
  // The pull request as a sync stores it, and a review of that head.
  await app.run(
    `const layer = await test.dataLayer();
     await layer.saveDesktopGithubSettings({ token: args[0], repositories: 'acme/widget', apiBaseUrl: args[1] });
     await layer.syncDesktopGithubData({ force: true });
     const database = await (await test.database()).openDatabase();
     await layer.writeAiReviewRunRow(database, args[2], {
       reviewer: 'codex', model: 'gpt-5.5', effort: 'high', headSha: args[3], diffFingerprint: '0'.repeat(64),
       promptVersion: 8, contentJson: JSON.stringify(args[4]), generatedAt: new Date().toISOString(),
     });
     localStorage.setItem('lumbrel:experimental-features:v1', JSON.stringify({ pullRequestDetail: true, codeReviewDetail: true, automaticCodeReview: false, boardChat: false }));`,
    token,
    github.apiBaseUrl,
    id,
    firstHead,
    reviewAnswer,
  );
});

afterAll(async () => {
  await app?.stop();
  await github?.close();
});

const has = (script: string) => async () => ((await app.session.execute<boolean>(script)) ? true : undefined);
const notice = () =>
  app.session.execute<string | null>(
    "return document.querySelector('#code-review-panel [role=status]')?.textContent ?? null;",
  );

describe("the open code-review tab after a sync", () => {
  it("shows the stale notice once a sync stores a new head, without leaving the tab", async () => {
    await app.session.navigate(`kestrova://app${path}`);
    await app.ready();
    await waitFor(has("return document.querySelector('main h1')?.textContent === 'Make widgets spin';"), "the detail");
    await app.session.execute("document.getElementById('code-review-tab').click();");
    await waitFor(
      has("return !!document.querySelector('#code-review-panel [aria-label=\"Review summary\"]');"),
      "the stored review",
    );
    await waitFor(has("return !!document.querySelector('#code-review-panel .review-diff-file');"), "the diff");
    expect(await notice()).toBeNull();
    // Marks this page: a navigation away and back would load a new one.
    await app.session.execute("window.e2eSamePage = true;");

    const secondHead = fakeSha("second head");
    pull.headRefOid = secondHead;
    pull.updatedAt = new Date().toISOString();
    pull.commits.push({ oid: secondHead, committedDate: fakeTime(5), messageHeadline: "Faster", authorLogin: "octo" });
    pull.files[0]!.patch =
      "@@ -1,2 +1,2 @@\n-export const speed = 1;\n+export const speed = 2;\n-export const turn = 1;\n+export const turn = -1;";
    await app.invoke("automation_activate_tray_menu_item", { id: "sync-now" });

    await waitFor(
      async () => ((await notice())?.includes("Code changed since this review") ? true : undefined),
      "the stale notice",
      20_000,
    );
    expect(await notice()).toContain(
      "These findings remain visible for context, but the effective pull request diff needs a fresh review.",
    );
    expect(
      await app.session.execute<unknown>(
        "return { same: window.e2eSamePage === true, path: decodeURIComponent(location.pathname), tab: document.getElementById('code-review-tab').getAttribute('aria-selected') };",
      ),
    ).toEqual({ same: true, path: `/pull-requests/${id}`, tab: "true" });
    await saveScreenshot(app.session, "pull-request", "review-panel-stale-after-sync.png");
  });
});
