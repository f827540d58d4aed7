// The pull-request detail view in the real window: opened by its address
// (escaped or typed), a failed load with its sentence, a private note that is
// still there after a restart, a save on a locked database that keeps the
// editor open with its sentence, and Run review disabled on GitHub Enterprise.
// Screenshots go to e2e-artifacts/pull-request/.
import { join } from "node:path";
import Database from "better-sqlite3";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FakeGithub } from "../web/github/testing/fake-github";
import { launchApp, makeAppDirs, type RunningApp } from "./harness/app";
import { startHttpsFakeGithub, type HttpsFakeGithub } from "./harness/https-github";
import { saveScreenshot } from "./harness/screenshots";
import { waitFor } from "./harness/processes";
import { installFakeCodex, type FakeCodex } from "./harness/install-fake-codex";
import type { Element } from "./harness/webdriver";

const host = "ghe.kestrova-detail.test";
const token = "ghp_e2eDetailToken0123456789abcdefABCDEFG";
const id = "github:acme~api:7";
const escapedPath = "/pull-requests/github%3Aacme%7Eapi%3A7";

const longTitle = `chore_${"dependency_bump_".repeat(9)}everything`;

let github: HttpsFakeGithub;
let app: RunningApp;
let codex: FakeCodex;

const launch = (dirs: RunningApp["dirs"]) =>
  launchApp({ env: { KESTROVA_TEST_TLS_CERT: github.certificate.certFile }, dirs });

beforeAll(async () => {
  const fake = new FakeGithub({ flavour: "enterprise", token, viewerLogin: "mona" });
  fake.addPullRequest("acme/api", {
    number: 7,
    title: "Teach the parser tabs",
    author: "octo",
    requestedReviewers: ["mona"],
    labels: [{ name: "bug", color: "d73a4a", description: "Something isn't working" }, { name: "parser" }] as never,
    additions: 12,
    deletions: 3,
    changedFiles: 2,
    rollupState: "SUCCESS",
  });
  // A title without a single space, as generated branch names make them.
  fake.addPullRequest("acme/api", { number: 8, title: longTitle, author: "octo", requestedReviewers: ["mona"] });
  github = await startHttpsFakeGithub(host, { fake });
  const dirs = makeAppDirs();
  // The brief's provider: the stand-in agent where the user's package manager puts it.
  codex = installFakeCodex(join(dirs.home, ".local", "bin"));
  app = await launch(dirs);
  await app.ready();
  await app.run(
    `const layer = await test.dataLayer();
     await layer.saveDesktopGithubSettings({ token: args[0], repositories: 'acme/api', apiBaseUrl: args[1] });
     await layer.syncDesktopGithubData({ force: true });
     localStorage.setItem('lumbrel:experimental-features:v1', JSON.stringify({ pullRequestDetail: true, codeReviewDetail: true, automaticCodeReview: false, boardChat: false }));`,
    token,
    github.apiBaseUrl,
  );
});

afterAll(async () => {
  await app?.stop();
  await github?.close();
});

const screenshot = (name: string) => saveScreenshot(app.session, "pull-request", name);

async function open(path: string): Promise<void> {
  await app.session.navigate(`kestrova://app${path}`);
  await app.ready();
}

const text = (css: string) =>
  app.session.execute<string>("return document.querySelector(arguments[0])?.textContent ?? '';", [css]);

async function untilText(css: string, expected: string): Promise<void> {
  await waitFor(async () => ((await text(css)).includes(expected) ? true : undefined), `${css} reading ${expected}`);
}

/** The first element of that tag whose text or accessible label is exactly `label`, once it exists. */
async function byLabel(tag: string, label: string): Promise<Element> {
  const marker = `e2e-${Math.random().toString(36).slice(2)}`;
  await waitFor(
    () =>
      app.session.execute<boolean | undefined>(
        `const [tag, label, marker] = arguments;
         const found = [...document.querySelectorAll(tag)].find((e) => e.textContent.trim() === label || e.getAttribute('aria-label') === label);
         if (!found) return undefined;
         found.setAttribute('data-e2e', marker);
         return true;`,
        [tag, label, marker],
      ),
    `${tag} "${label}"`,
  );
  return app.session.findElement(`[data-e2e="${marker}"]`);
}

const has = (script: string) => async () => ((await app.session.execute<boolean>(script)) ? true : undefined);

/** Clicks it as a user would; a view that re-renders under the finder is looked up again. */
async function press(tag: string, label: string): Promise<void> {
  for (let attempt = 0; ; attempt += 1) {
    try {
      await (await byLabel(tag, label)).click();
      return;
    } catch (error) {
      // The board may render its cards anew a few times while its reads answer.
      if (attempt >= 10 || !String(error).includes("no such element")) throw error;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }
}

describe("the detail view", () => {
  it.each([
    ["escaped", escapedPath],
    ["typed", `/pull-requests/${id}`],
  ])("opens the pull request from its %s address with its header, tabs and GitHub facts", async (name, path) => {
    await open(path);
    await untilText("main h1", "Teach the parser tabs");
    const facts = await app.session.execute<Record<string, unknown>>(
      `const main = document.querySelector('main');
       const labels = [...main.querySelectorAll('[aria-label^="bug"], [aria-label^="GitHub label"]')].map((e) => e.getAttribute('aria-label'));
       const tabs = [...main.querySelectorAll('[role=tab]')].map((e) => [e.textContent, e.getAttribute('aria-selected'), e.tabIndex]);
       const row = (label) => [...main.querySelectorAll('dt')].find((e) => e.textContent === label)?.nextElementSibling?.textContent;
       const side = main.querySelector('aside').getBoundingClientRect();
       return { line: main.querySelector('header p').textContent, labels, tabs, size: row('size'), checks: row('checks'),
                review: row('your review'), sideLeft: Math.round(side.left), width: window.innerWidth,
                github: [...main.querySelectorAll('a')].some((a) => a.textContent === 'Open in GitHub') };`,
    );
    expect(facts).toMatchObject({
      labels: ["bug: Something isn't working", "GitHub label: parser"],
      tabs: [
        ["Overview", "true", 0],
        ["Code review", "false", -1],
      ],
      size: "+12 / \u22123 · 2 files",
      checks: "success",
      review: "pending",
      github: true,
    });
    expect(String(facts.line)).toMatch(/^acme\/api #7·opened by.*octo.*·active /);
    await screenshot(`detail-${name}.png`);
  });

  it("opens from its board card as a dialog that Escape closes, giving the focus back to the card", async () => {
    await open("/");
    await press("button", "Expand acme/api #7 details");
    await waitFor(
      has("return !!document.querySelector('[role=dialog] h1')?.textContent.includes('Teach the parser tabs');"),
      "the dialog",
    );
    expect(await app.session.execute<string>("return location.pathname;")).toBe("/");
    await screenshot("detail-dialog.png");
    await app.session.execute(
      "document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })); return 0;",
    );
    await waitFor(has("return !document.querySelector('[role=dialog]');"), "the dialog to close");
    expect(await app.session.execute<string>("return document.activeElement?.getAttribute('aria-label') ?? '';")).toBe(
      "Expand acme/api #7 details",
    );
  });

  it("shows the failure's sentence with Retry for a pull request that is not on the board", async () => {
    await open("/pull-requests/github%3Aacme%7Eapi%3A999");
    await untilText("main h1", "Could not load pull request");
    expect(await text("main p")).toBe("Pull request not found.");
    expect(await (await byLabel("button", "Retry")).text()).toBe("Retry");
    await screenshot("detail-failed.png");
    // Retry cannot bring it back: the way back to the board is offered beside it.
    await (await app.session.findElement('main a[href="/"]:not([aria-label])')).click();
    await waitFor(has("return location.pathname === '/' && !!document.querySelector('article');"), "the board");
  });

  it("wraps a title without spaces inside the dialog at 960 pixels", async () => {
    const before = await app.session.windowRect();
    await app.session.setWindowRect({ width: 960, height: 720 });
    try {
      await open("/");
      await press("button", "Expand acme/api #8 details");
      await waitFor(has("return !!document.querySelector('[role=dialog] h1');"), "the dialog");
      const fit = await app.session.execute<{ h1: number; dialog: number; overflow: boolean }>(
        `const dialog = document.querySelector('[role=dialog]');
         const h1 = dialog.querySelector('h1');
         return { h1: h1.getBoundingClientRect().right, dialog: dialog.getBoundingClientRect().right,
                  overflow: h1.scrollWidth > h1.clientWidth || dialog.scrollWidth > dialog.clientWidth };`,
      );
      expect(fit.overflow).toBe(false);
      // Nor does the card under the dialog run past the board.
      expect(
        await app.session.execute<boolean>(
          "const main = document.querySelector('main'); return main.scrollWidth <= main.clientWidth;",
        ),
      ).toBe(true);
      expect(fit.h1).toBeLessThanOrEqual(fit.dialog);
      await screenshot("detail-long-title-960.png");
      await app.session.execute(
        "document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })); return 0;",
      );
      await waitFor(has("return !document.querySelector('[role=dialog]');"), "the dialog to close");
    } finally {
      await app.session.setWindowRect({ width: before.width, height: before.height });
    }
  });

  it("keeps a note written in the view across a restart", async () => {
    await open(escapedPath);
    // A reload of the stored notes (the start-up sync) may end editing while the page settles: start again then.
    const note = "Ask octo about **tabs in strings**";
    for (let attempt = 0; ; attempt += 1) {
      try {
        if (!(await app.session.execute<boolean>("return !!document.querySelector('textarea');")))
          await press("button", "Add notes");
        await waitFor(has("return !!document.querySelector('textarea');"), "the notes editor");
        await (await app.session.findElement("textarea")).type(note);
        if ((await app.session.execute<string>("return document.querySelector('textarea')?.value ?? '';")) === note)
          break;
      } catch (error) {
        // The board may render its cards anew a few times while its reads answer.
        if (attempt >= 10 || !String(error).includes("no such element")) throw error;
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    }
    await press("button", "Save");
    // The editor stays open until the save has answered; then the stored note shows as Markdown.
    await untilText("section[aria-labelledby=notes-heading] strong", "tabs in strings");
    expect(await text("section[aria-labelledby=notes-heading] strong")).toBe("tabs in strings");
    await screenshot("detail-notes.png");

    const dirs = app.dirs;
    await app.stop({ keepDirs: true });
    app = await launch(dirs);
    await app.ready();
    await open(escapedPath);
    await untilText("section[aria-labelledby=notes-heading]", "tabs in strings");
    expect(await text("section[aria-labelledby=notes-heading] strong")).toBe("tabs in strings");
  });

  it("keeps the notes editor open with the failure's sentence when the database is locked", async () => {
    await open(escapedPath);
    await untilText("section[aria-labelledby=notes-heading] strong", "tabs in strings");
    const draft = "Ask octo about **tabs in strings** and spaces";
    // Another connection holds the write lock until the failure has been seen.
    const other = new Database(join(app.dirs.appData, "lumbrel.sqlite"), { fileMustExist: true });
    try {
      for (let attempt = 0; ; attempt += 1) {
        try {
          if (!(await app.session.execute<boolean>("return !!document.querySelector('textarea');")))
            await press("button", "Edit notes");
          await waitFor(has("return !!document.querySelector('textarea');"), "the notes editor");
          await app.session.execute(
            `const area = document.querySelector('textarea');
             Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(area, '');
             area.dispatchEvent(new Event('input', { bubbles: true }));`,
          );
          await (await app.session.findElement("textarea")).type(draft);
          if ((await app.session.execute<string>("return document.querySelector('textarea')?.value ?? '';")) === draft)
            break;
        } catch (error) {
          // The board may render its cards anew a few times while its reads answer.
          if (attempt >= 10 || !String(error).includes("no such element")) throw error;
          await new Promise((resolve) => setTimeout(resolve, 50));
        }
      }
      other.exec("begin immediate");
      await press("button", "Save");
      await untilText("section[aria-labelledby=notes-heading] [role=alert]", "database is busy");
      const seen = await app.session.execute<Record<string, unknown>>(
        `const notes = document.querySelector('section[aria-labelledby=notes-heading]');
         return { alert: notes.querySelector('[role=alert] span')?.textContent, draft: notes.querySelector('textarea')?.value };`,
      );
      expect(seen).toEqual({
        alert: "The notes could not be saved because the database is busy. Try again.",
        draft,
      });
      await screenshot("detail-notes-busy.png");
    } finally {
      if (other.inTransaction) other.exec("rollback");
      other.close();
    }
  });

  it("generates a brief through the AI provider and shows its sections", async () => {
    await app.run(
      `await (await test.dataLayer()).saveDesktopAiSettings({ provider: "codex", model: "gpt-5.5", enabled: true });`,
    );
    codex.script({
      message: JSON.stringify({
        yourMove: "Check how tabs inside strings are counted, then approve.",
        whatThisDoes: { overview: "Teaches the parser to treat tabs as indentation." },
        conversation: { overview: "No discussion yet.", threads: [] },
        sinceYouLooked: [{ kind: "commit", text: "One commit started the change.", detail: "Start change 7" }],
      }),
    });
    await open(escapedPath);
    // The background loop may write the brief first (the detail preview is on); otherwise the user asks for it.
    await waitFor(
      has(
        `return document.querySelector('main').textContent.includes('What this PR does') || [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Generate brief');`,
      ),
      "the brief or its button",
    );
    if (!(await text("main")).includes("What this PR does")) {
      await app.session.execute(
        "[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Generate brief')?.click();",
      );
    }
    await untilText("main", "Teaches the parser to treat tabs as indentation.");
    expect(await text("main")).toContain("AI-generated · may be inaccurate");
    expect(await text("main")).toContain("Check how tabs inside strings are counted, then approve.");
    await screenshot("detail-brief.png");
  });

  it("moves between the tabs from the keyboard", async () => {
    await open(escapedPath);
    await waitFor(
      has("return document.getElementById('overview-tab')?.getAttribute('aria-selected') === 'true';"),
      "the overview tab",
    );
    // Pressed on the focused tab as a keyboard would; looked up again when the page redraws under the finder.
    for (let attempt = 0; ; attempt += 1) {
      try {
        await app.session.execute("document.getElementById('overview-tab').focus();");
        await (await app.session.findElement("#overview-tab")).type("\uE014"); // ArrowRight
        break;
      } catch (error) {
        // The board may render its cards anew a few times while its reads answer.
        if (attempt >= 10 || !String(error).includes("no such element")) throw error;
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    }
    await waitFor(
      async () =>
        (await app.session.execute<string>("return document.activeElement?.id;")) === "code-review-tab"
          ? true
          : undefined,
      "the code-review tab focused",
    );
    await untilText("#code-review-panel", "Codex review");
    await screenshot("detail-code-review-tab.png");
  });

  it("disables Run review on a GitHub Enterprise server and says beside it why", async () => {
    await open(escapedPath);
    await press("button", "Code review");
    await untilText("#code-review-panel", "mirrors are made only for github.com");
    const seen = await app.session.execute<Record<string, unknown>>(
      `const button = [...document.querySelectorAll('#code-review-panel button')].find((b) => b.textContent.trim() === 'Run review');
       const reason = document.getElementById(button.getAttribute('aria-describedby'));
       return { disabled: button.disabled, reason: reason?.textContent, shown: !!reason && reason.getBoundingClientRect().height > 0 };`,
    );
    expect(seen).toEqual({
      disabled: true,
      reason:
        "Code review needs a local mirror of the repository, and mirrors are made only for github.com, not for a GitHub Enterprise server.",
      shown: true,
    });
    await screenshot("detail-code-review-enterprise.png");
  });
});
