// The settings page in the real window: the GitHub connection against a fake
// GitHub Enterprise over HTTPS, every card's setting surviving a restart, the
// start-at-login switch and its XDG autostart entry, a backup in the download
// folder, the support mail link through the opener, closing the window with
// and without background mode, and clearing the token.
import { existsSync, mkdirSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import BetterSqlite3 from "better-sqlite3";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FakeGithub } from "../web/github/testing/fake-github";
import { buildDir, launchApp, makeAppDirs, type RunningApp } from "./harness/app";
import { startHttpsFakeGithub, type HttpsFakeGithub } from "./harness/https-github";
import { openedUrls } from "./harness/desktop";
import { installFakeCodex } from "./harness/install-fake-codex";
import { waitForPageSettled } from "./harness/page-settled";
import { waitFor } from "./harness/processes";
import type { Element } from "./harness/webdriver";
import appConfig from "../config/app.json";

const host = "ghe.kestrova-settings.test";
const token = "ghp_e2eSettingsToken0123456789abcdefABCD";
const artifacts = join(buildDir, "e2e-artifacts", "settings");
const dirs = makeAppDirs();
// Turning Codex on asks the agent first: it is where the user's package manager puts it.
installFakeCodex(join(dirs.home, ".local", "bin"));
const autostartEntry = join(dirs.config, "autostart", "dev.lumbrel.desktop.desktop");
const backspaces = (count: number) => "\uE003".repeat(count);

let github: HttpsFakeGithub;
let app: RunningApp;

async function start(): Promise<RunningApp> {
  const running = await launchApp({
    dirs,
    recordExitStatus: true,
    env: { KESTROVA_TEST_TLS_CERT: github.certificate.certFile },
  });
  await running.ready();
  // The start page's redirect to onboarding, landing during the load of another page, would cancel that load.
  await waitForPageSettled(running);
  await running.session.navigate("kestrova://app/settings");
  await waitFor(async () => ((await heading(running)) === "Settings" ? true : undefined), "the settings page", 20_000);
  await cardsLoaded(running);
  return running;
}

beforeAll(async () => {
  // A user's download folder, where backups go.
  mkdirSync(join(dirs.home, "Downloads"), { recursive: true });
  const fake = new FakeGithub({ flavour: "enterprise", token, viewerLogin: "mona" });
  fake.addPullRequest("acme/api", { title: "Normalize review request payloads" });
  fake.addPullRequest("acme/api", { title: "Cache status check rollups" });
  github = await startHttpsFakeGithub(host, { fake });
  app = await start();
}, 120_000);

afterAll(async () => {
  await app?.stop();
  await github?.close();
});

// A click lands where the element was: cards still loading above would move it.
function cardsLoaded(running: RunningApp = app) {
  return waitFor(
    async () =>
      (await running.session.execute<boolean>("return !document.querySelector('[aria-busy=true]');"))
        ? true
        : undefined,
    "every card loaded",
    20_000,
  );
}

function heading(running: RunningApp = app) {
  return running.session.execute<string>("return document.querySelector('main h1')?.textContent ?? '';");
}
const pathname = () => app.session.execute<string>("return location.pathname;");

/** The first element matching `css` whose text (or label) is exactly `text`, once it exists. */
function find(css: string, text: string): Promise<Element> {
  const marker = `e2e-${Math.random().toString(36).slice(2)}`;
  // Marked and looked up in one probe: a page still settling may replace the element in between.
  return waitFor(async () => {
    const marked = await app.session.execute<boolean | undefined>(
      `const [css, text, marker] = arguments;
       const found = [...document.querySelectorAll(css)].find((e) =>
         e.textContent.trim() === text || e.labels?.[0]?.textContent.trim() === text || e.getAttribute('aria-label') === text);
       if (!found) return undefined;
       found.setAttribute('data-e2e', marker);
       return true;`,
      [css, text, marker],
    );
    return marked ? app.session.findElement(`[data-e2e="${marker}"]`) : undefined;
  }, `${css} "${text}"`);
}

/** The text of the card with that heading, once `contains` shows in it. */
async function cardText(title: string, contains = ""): Promise<string> {
  // WebDriver answers a missing value as null.
  return waitFor(
    async () =>
      (await app.session.execute<string | null>(
        `const [title, contains] = arguments;
         const card = [...document.querySelectorAll('section h2')].find((h) => h.textContent === title)?.closest('section');
         const text = card?.textContent ?? '';
         return card && text.includes(contains) ? text : null;`,
        [title, contains],
      )) ?? undefined,
    `"${contains}" in the card "${title}"`,
    20_000,
  );
}

const switchState = (title: string) =>
  app.session.execute<string | null>(
    "return document.querySelector(`button[role=switch][aria-label=\"${arguments[0]}\"]`)?.getAttribute('aria-checked') ?? null;",
    [title],
  );
/** The click's re-render may land after the driver's answer. */
const switchTurns = (title: string, state: "true" | "false") =>
  waitFor(async () => ((await switchState(title)) === state ? true : undefined), `"${title}" ${state}`);
const fieldValue = (label: string) =>
  app.session.execute<string | null>(
    "return [...document.querySelectorAll('input')].find((e) => e.labels?.[0]?.textContent.trim() === arguments[0])?.value ?? null;",
    [label],
  );

async function settle(): Promise<void> {
  await app.session.executeAsync(
    "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(null)));",
  );
}

/** The window with the card of that heading scrolled to the top. */
async function screenshotCard(title: string, name: string): Promise<void> {
  await app.session.execute(
    "[...document.querySelectorAll('section h2')].find((h) => h.textContent === arguments[0]).closest('section').scrollIntoView({ block: 'start' }); return null;",
    [title],
  );
  await settle();
  mkdirSync(artifacts, { recursive: true });
  writeFileSync(join(artifacts, name), await app.session.screenshot());
}

const visibility = () => app.run<string>("return document.visibilityState;");

describe("the settings page", () => {
  it("connects GitHub and syncs its pull requests", async () => {
    await (await find("input", "Read-only GitHub token")).type(token);
    await (await find("input", "Repositories")).type("acme/api");
    await (await find("input", "Your GitHub username")).type("mona");
    await (await find("input", "API base URL")).type(github.apiBaseUrl);
    await clickIn("Token and repositories", "Save changes");
    await cardText("Token and repositories", "GitHub settings saved. The dashboard will now use live GitHub data.");
    expect(await fieldValue("Read-only GitHub token")).toBe("");
    expect(await cardText("Token and repositories")).toContain("Token saved");
    await waitFor(
      async () =>
        (await app.run<number>(
          "const db = await (await test.database()).openDatabase(); return (await db.select('select count(*) as n from pull_requests', []))[0].n;",
        )) === 2
          ? true
          : undefined,
      "the synced pull requests",
      20_000,
    );
    await screenshotCard("Token and repositories", "01-github-connection.png");
  });

  it("saves the attention thresholds, shows the rule for a bad pair, and switches the preview surfaces", async () => {
    const elevated = await find("input", "Elevated after (hours)");
    await elevated.type(backspaces(2) + "0");
    await (await find("input", "Overdue after (hours)")).click();
    await cardText(
      "Wait-time thresholds",
      "Use whole hours: elevated must be at least 1, and overdue must be greater than or equal to elevated.",
    );
    await screenshotCard("Wait-time thresholds", "02-attention-timing-invalid.png");
    await elevated.type(backspaces(1) + "12");
    await clickIn("Wait-time thresholds", "Save changes");
    await cardText("Wait-time thresholds", "Saved");
    expect(await app.run("return (await test.dataLayer()).getDesktopAttentionSettings();")).toEqual({
      elevatedAfterHours: 12,
      overdueAfterHours: 72,
    });
    await screenshotCard("Wait-time thresholds", "02-attention-timing.png");

    await (await find("button[role=switch]", "Pull request detail")).click();
    await (await find("button[role=switch]", "Code review and diff")).click();
    expect(await switchState("Review cards in background")).toBe("false");
    await screenshotCard("Preview surfaces", "04-preview-surfaces.png");
    await cardText("Codex review settings", "Reasoning effort");
  });

  it("writes and removes the XDG autostart entry with the start-at-login switch", async () => {
    expect(existsSync(autostartEntry)).toBe(false);
    const launch = await find("button[role=switch]", "Launch at login");
    await waitFor(
      async () =>
        (await app.run<boolean>("return !document.querySelector('button[aria-label=\"Launch at login\"]').disabled;"))
          ? true
          : undefined,
      "the switch",
    );
    await launch.click();
    await waitFor(
      async () => (existsSync(autostartEntry) && (await switchState("Launch at login")) === "true" ? true : undefined),
      "the entry",
    );
    await launch.click();
    await waitFor(
      async () =>
        !existsSync(autostartEntry) && (await switchState("Launch at login")) === "false" ? true : undefined,
      "no entry",
    );
    await launch.click();
    await waitFor(async () => (existsSync(autostartEntry) ? true : undefined), "the entry again");
    await (await find("button[role=switch]", "Keep running in background")).click();
    await switchTurns("Keep running in background", "false");
    await screenshotCard("Sync while the window is closed", "03-background-activity.png");
  });

  it("moves on by Tab to the next control, with a visible focus ring", async () => {
    // The attention card's save button is disabled while nothing changed, so Tab skips it.
    await (await find("input", "Overdue after (hours)")).type("\uE004");
    await waitFor(
      async () =>
        (await app.session.execute<string | null>(
          "return document.activeElement?.getAttribute('aria-label') ?? null;",
        )) === "Keep running in background"
          ? true
          : undefined,
      "the focus on the first switch",
    );
    expect(await app.session.execute<string>("return getComputedStyle(document.activeElement).boxShadow;")).not.toBe(
      "none",
    );
    await screenshotCard("Sync while the window is closed", "03-background-activity-focus.png");
  });

  it("saves the AI mode and the code review settings", async () => {
    await cardText("Summaries with your own AI access", "Off");
    await (await find("input[name=ai-provider][value=codex]", "")).click();
    expect(await fieldValue("Model")).toBe("gpt-5.5");
    await (await find("input[type=checkbox]", "Enable AI mode")).click();
    await clickIn("Summaries with your own AI access", "Save changes");
    await cardText("Summaries with your own AI access", "AI settings saved.");
    await cardText("Summaries with your own AI access", "Enabled");
    expect(await app.run("return (await test.dataLayer()).getDesktopAiSettings();")).toEqual({
      enabled: true,
      provider: "codex",
      model: "gpt-5.5",
      apiKeyConfigured: false,
    });
    await screenshotCard("Summaries with your own AI access", "05-ai-mode.png");

    await (await find("option", "medium")).click();
    await clickIn("Codex review settings", "Save changes");
    await cardText("Codex review settings", "Code review settings saved.");
    expect(await app.run("return (await test.dataLayer()).getDesktopReviewSettings();")).toEqual({
      model: "gpt-5.5",
      effort: "medium",
    });
    await screenshotCard("Codex review settings", "07-code-review.png");

    // The effort list is drawn like the model field beside it, not as the toolkit's own white widget.
    const card = `[...document.querySelectorAll('section h2')].find((h) => h.textContent === 'Codex review settings').closest('section')`;
    const look = await app.session.execute<Record<string, string>[]>(
      `const card = ${card};
       return [card.querySelector('select'), card.querySelector('input')].map((e) => { const s = getComputedStyle(e);
         return { background: s.backgroundColor, radius: s.borderTopLeftRadius, height: s.height, appearance: s.appearance }; });`,
    );
    expect(look[0]).toEqual({ ...look[1], appearance: "none" });
    await app.session.execute(`${card}.querySelector('input').focus();`);
    await app.session.pressKeys("\uE004");
    await waitFor(
      async () =>
        (await app.session.execute<string>("return document.activeElement?.tagName;")) === "SELECT" ? true : undefined,
      "the focus on the effort list",
    );
    expect(await app.session.execute<string>("return getComputedStyle(document.activeElement).boxShadow;")).not.toBe(
      "none",
    );
    await screenshotCard("Codex review settings", "07-code-review-effort-focus.png");
  });

  it("shows the dashboard generation and mirror sections", async () => {
    await screenshotCard("Hard regenerate dashboard", "06-dashboard-generation.png");
    await cardText("Full-file code context for AI briefs");
    await screenshotCard("Full-file code context for AI briefs", "08-local-mirrors.png");
  });

  it("backs up into the download folder a database with the same pull requests", async () => {
    await clickIn("SQLite backup", "Create backup");
    const text = await cardText("SQLite backup", "Created ");
    // The button stayed busy rather than disabled: the focus is still on it, not on the page.
    expect(await app.session.execute<string>("return document.activeElement?.textContent.trim() ?? '';")).toBe(
      "Create backup",
    );
    const path = /Created (kestrova-sqlite-backup-\d{17}\.sqlite) at (.+\.sqlite)/.exec(text);
    expect(path?.[2]).toBe(join(dirs.home, "Downloads", path![1]!));
    const backup = new BetterSqlite3(path![2]!, { readonly: true, fileMustExist: true });
    try {
      const inBackup = backup.prepare("select id, title from pull_requests order by id").all();
      const inApp = await app.run<unknown[]>(
        "const db = await (await test.database()).openDatabase(); return db.select('select id, title from pull_requests order by id', []);",
      );
      expect(inBackup).toHaveLength(2);
      expect(inBackup).toEqual(inApp);
    } finally {
      backup.close();
    }
    await screenshotCard("SQLite backup", "09-backup.png");
  });

  it("makes the download folder when it is missing, as on a new account", async () => {
    rmSync(join(dirs.home, "Downloads"), { recursive: true, force: true });
    await clickIn("SQLite backup", "Create backup");
    const folder = join(dirs.home, "Downloads");
    await waitFor(
      async () =>
        existsSync(folder) && readdirSync(folder).some((name) => name.endsWith(".sqlite")) ? true : undefined,
      "the backup in a new download folder",
    );
    const text = await cardText("SQLite backup", "Created ");
    expect(text).toContain(` at ${folder}/kestrova-sqlite-backup-`);
    await screenshotCard("SQLite backup", "09-backup-new-folder.png");
  });

  it("opens the support address through the opener and stays on the page", async () => {
    const email = appConfig.support.email;
    await (await find("a", email)).click();
    await waitFor(async () => (openedUrls(dirs).includes(`mailto:${email}`) ? true : undefined), "the mail program");
    expect(await pathname()).toBe("/settings");
  });
});

async function clickIn(title: string, button: string): Promise<void> {
  const marker = `e2e-${Math.random().toString(36).slice(2)}`;
  const element = await waitFor(async () => {
    const marked = await app.session.execute<boolean | undefined>(
      `const [title, label, marker] = arguments;
       const card = [...document.querySelectorAll('section h2')].find((h) => h.textContent === title)?.closest('section');
       const found = [...(card?.querySelectorAll('button') ?? [])].find((b) => b.textContent.trim() === label && !b.disabled);
       if (!found) return undefined;
       found.setAttribute('data-e2e', marker);
       return true;`,
      [title, button, marker],
    );
    return marked ? app.session.findElement(`[data-e2e="${marker}"]`) : undefined;
  }, `"${button}" in "${title}"`);
  await element.click();
}

describe("after a restart", () => {
  beforeAll(async () => {
    await app.stop({ keepDirs: true });
    // The first run's exit record would read as this run's.
    for (const file of ["exit-status.txt", "signalled.txt"]) rmSync(join(dirs.root, file), { force: true });
    app = await start();
  }, 120_000);

  it("shows every saved setting again", async () => {
    await cardText("Token and repositories", "Token saved");
    await waitFor(
      async () => ((await fieldValue("Elevated after (hours)")) === "12" ? true : undefined),
      "the thresholds",
    );
    expect(await fieldValue("Repositories")).toBe("acme/api");
    expect(await fieldValue("Your GitHub username")).toBe("mona");
    expect(await fieldValue("API base URL")).toBe(github.apiBaseUrl);
    expect(await fieldValue("Read-only GitHub token")).toBe("");
    expect(await fieldValue("Overdue after (hours)")).toBe("72");
    await waitFor(async () => ((await switchState("Launch at login")) === "true" ? true : undefined), "start at login");
    expect(await switchState("Keep running in background")).toBe("false");
    expect(await switchState("Pull request detail")).toBe("true");
    expect(await switchState("Code review and diff")).toBe("true");
    await cardText("Summaries with your own AI access", "Enabled");
    expect(
      await app.session.execute("return document.querySelector('input[name=ai-provider][value=codex]').checked;"),
    ).toBe(true);
    expect(await app.session.execute("return [...document.querySelectorAll('select')].map((s) => s.value);")).toEqual([
      "medium",
    ]);
    await screenshotCard("Token and repositories", "10-after-restart.png");
  });

  // Xvfb has no StatusNotifier host, so the close minimises rather than hides
  // (hiding while a tray is shown is tested on the host): the app keeps running.
  it("closing the window keeps the app running while background mode is on", async () => {
    await (await find("button[role=switch]", "Keep running in background")).click();
    await switchTurns("Keep running in background", "true");
    await waitFor(
      async () => ((await app.invoke("automation_close_main_window")).ok ? true : undefined),
      "the close request",
    );
    await new Promise((resolve) => setTimeout(resolve, 500));
    expect(app.exitStatus()).toBeNull();
    expect(await app.invoke("mirror_dir_names")).toMatchObject({ ok: true });
    await app.invoke("automation_activate_tray_menu_item", { id: "show" });
    await waitFor(async () => ((await visibility()) === "visible" ? true : undefined), "the window again");
  });

  it("clearing the token sends the user to onboarding once they leave settings", async () => {
    await clickIn("Token and repositories", "Clear saved token");
    await clickIn("Token and repositories", "Clear token");
    await cardText("Token and repositories", "Not configured");
    expect(await pathname()).toBe("/settings");
    expect(await app.run("return (await test.dataLayer()).getDesktopGithubSettingsStatus();")).toMatchObject({
      repositories: ["acme/api"],
      tokenConfigured: false,
    });
    await (await find("a", "Back to dashboard")).click();
    await waitFor(async () => ((await pathname()) === "/onboarding" ? true : undefined), "onboarding");
  });

  it("closing the window ends the app once background mode is off", async () => {
    await app.session.navigate("kestrova://app/settings");
    await waitFor(async () => ((await heading()) === "Settings" ? true : undefined), "the settings page");
    await cardsLoaded();
    await waitFor(
      async () => ((await switchState("Keep running in background")) === "true" ? true : undefined),
      "the stored choice",
    );
    await (await find("button[role=switch]", "Keep running in background")).click();
    await switchTurns("Keep running in background", "false");
    await app.invoke("automation_close_main_window").catch(() => undefined);
    expect(await waitFor(async () => app.exitStatus() ?? undefined, "the app to end")).toBe(0);
    expect(app.wasSignalled()).toBe(false);
  });
});
