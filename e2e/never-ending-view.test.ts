// A page that replaced the settings table by a view that never ends, in the
// real window through the real SQL plugin: the window and the host answer
// while the sync's read of it runs, the read is stopped at the plugin's time
// limit, the board says what failed instead of "synced just now", SIGTERM
// still ends the app, and the next start puts the table back.
import Database from "better-sqlite3";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FakeGithub } from "../web/github/testing/fake-github";
import { alertText, waitForAlert } from "./harness/alerts";
import { launchApp, type RunningApp } from "./harness/app";
import { openConfiguredBoard, waitForFirstSync } from "./harness/configured-board";
import { startHttpsFakeGithub, type HttpsFakeGithub } from "./harness/https-github";
import { waitForPageSettled } from "./harness/page-settled";
import { waitFor } from "./harness/processes";
import { saveScreenshot } from "./harness/screenshots";

const host = "ghe.kestrova-endless-view.test";
const token = "ghp_e2eEndlessViewToken0123456789abcdefAB";
const db = "sqlite:lumbrel.sqlite";
const endless = "with recursive r(n) as (select 1 union all select n + 1 from r)";
const stopped =
  /The last sync failed\. Kestrova's database stopped a statement that ran for more than 10 s, which none of its own do: something put into the database file never ends\. Quit Kestrova and start it again: as it starts, it drops the triggers, views and indexes that are not its own and makes anew, empty, any of its tables that something replaced; it then says what to enter again\./;

let github: HttpsFakeGithub;
let app: RunningApp;

const start = async (dirs?: RunningApp["dirs"]) => {
  const started = await launchApp({
    env: { KESTROVA_TEST_TLS_CERT: github.certificate.certFile },
    recordExitStatus: true,
    ...(dirs ? { dirs } : {}),
  });
  await started.ready();
  return started;
};

beforeAll(async () => {
  const fake = new FakeGithub({ flavour: "enterprise", token, viewerLogin: "mona" });
  fake.addPullRequest("acme/api", { title: "Normalize review request payloads", requestedReviewers: ["mona"] });
  github = await startHttpsFakeGithub(host, { fake });
  app = await start();
  await openConfiguredBoard(app, { token, repositories: "acme/api", apiBaseUrl: github.apiBaseUrl });
  await waitForFirstSync(app);
});

afterAll(async () => {
  await app?.stop();
  await github?.close();
});

const screenshot = (name: string) => saveScreenshot(app.session, "never-ending-view", name);

/** What the header says after "Dashboard ·". */
const headerLabel = () =>
  app.session.execute<string>(
    "return (document.querySelector('main h1')?.parentElement?.textContent ?? '').replace(/^.*·\\s*/, '').trim();",
  );

async function sql<T>(query: string): Promise<T[]> {
  const answer = await app.invoke("sql:select", { db, query });
  if (!answer.ok) throw new Error(String(answer.error));
  return answer.value as T[];
}

async function trayStatus(): Promise<string> {
  const outcome = await app.invoke("automation_tray_menu");
  if (!outcome.ok) throw new Error(String(outcome.error));
  const items = outcome.value as { id: string; label: string }[];
  return items.find((item) => item.id === "status")?.label ?? "";
}

describe("a view that never ends in place of app_settings", () => {
  it("leaves the window and the host answering, and the sync says what failed", async () => {
    await waitFor(async () => ((await headerLabel()) === "synced just now" ? true : undefined), "the synced board");
    // The page may drop the table but create no view: the view comes from
    // another program writing the file while the app runs.
    expect(await app.invoke("sql:execute", { db, query: "drop table app_settings" })).toMatchObject({ ok: true });
    const view = `create view app_settings as ${endless} select 'key-' || n as key, '{}' as value_json, '' as updated_at from r`;
    expect(await app.invoke("sql:execute", { db, query: view })).toEqual({
      ok: false,
      error: "CREATE VIEW is not allowed: the app's schema has no views.",
      errorType: "string",
    });
    const file = new Database(join(app.dirs.appData, "lumbrel.sqlite"));
    try {
      file.exec(view);
    } finally {
      file.close();
    }
    await (await app.session.findElement('main button[aria-label="Sync with GitHub now"]')).click();
    await waitFor(
      async () => ((await headerLabel()) === "syncing with GitHub…" ? true : undefined),
      "the sync to start",
      10_000,
    );

    // While the sync's read of the settings runs, scripts, host commands and
    // the host's other plugins answer.
    expect(await app.session.execute<number>("return document.querySelectorAll('main').length;")).toBe(1);
    expect(await app.invoke("set_github_api_base", { apiBaseUrl: github.apiBaseUrl })).toEqual({
      ok: true,
      value: null,
    });
    const origin = new URL(github.apiBaseUrl).origin;
    const fetched = await app.invoke("http:fetch", { url: `${github.apiBaseUrl}/user`, origin, readJson: true });
    expect(fetched).toMatchObject({ ok: true });
    expect(await trayStatus()).toBe("Syncing with GitHub…");
    expect(await headerLabel()).toBe("syncing with GitHub…");
    await screenshot("while-the-view-is-read.png");

    // Every read of the settings queued before the sync's takes the limit too.
    const line = await waitForAlert(app.session, stopped, 180_000);
    expect(line).toContain("Sync with GitHub now");
    expect(await headerLabel()).toMatch(/^last synced /);
    await waitFor(async () => ((await trayStatus()).startsWith("Sync failed · ") ? true : undefined), "the tray line");
    // The database's queue goes on.
    expect(await sql<{ n: number }>("select count(*) as n from sync_runs where status = 'running'")).toEqual([
      { n: 0 },
    ]);
    await screenshot("sync-failed.png");
  }, 240_000);

  it("ends at SIGTERM while a read of the view runs", async () => {
    await app.run(
      `window.__endlessRead = "running";
       window.__KESTROVA_SHELL__.invoke("sql:select", { db: args[0], query: "select count(*) as n from app_settings" })
         .then(() => { window.__endlessRead = "answered"; }, () => { window.__endlessRead = "failed"; });`,
      db,
    );
    expect(await app.session.execute<string>("return window.__endlessRead;")).toBe("running");
    const pid = app.appPid();
    expect(pid).not.toBeNull();
    const signalled = Date.now();
    process.kill(pid as number, "SIGTERM");
    await waitFor(async () => (app.exitStatus() !== null ? true : undefined), "the app's end", 20_000);
    // Sooner than the statement's own limit would have stopped it.
    expect(Date.now() - signalled).toBeLessThan(5000);
    expect(app.exitStatus()).toBe(0);
  }, 60_000);

  it("is a table again after the next start, and the board syncs once the settings are entered again", async () => {
    const { dirs } = app;
    await app.stop({ keepDirs: true });
    const restartedAt = new Date().toISOString();
    app = await start(dirs);
    // The page's open sequence runs once the first view has been painted.
    const appSettings = "select type from sqlite_master where name = 'app_settings'";
    await waitFor(
      async () => ((await sql<{ type: string }>(appSettings))[0]?.type === "table" ? true : undefined),
      "the settings table",
      60_000,
    );
    expect(await sql("select name from sqlite_master where type = 'view'")).toEqual([]);
    // The settings were in the table the page dropped; the token is still in the vault.
    // The board of a store without settings, whose vault still holds the token.
    expect(await waitForPageSettled(app)).toBe("/");
    // Said on the board, not "synced just now" over what the store still holds.
    await waitForAlert(
      app.session,
      /No GitHub repositories are saved, so Kestrova cannot sync the pull request it holds/,
    );
    const notice = await app.session.execute<string>(
      "return document.querySelector('main [role=status]')?.textContent ?? '';",
    );
    expect(notice).toContain("so Kestrova made it anew, empty, at this start and the settings in it were lost");
    expect(notice).toContain("your GitHub token is still saved");
    await screenshot("after-the-restart.png");

    await openConfiguredBoard(app, { token, repositories: "acme/api", apiBaseUrl: github.apiBaseUrl });
    await waitFor(
      async () =>
        (await app.session.execute<boolean>(
          `const button = document.querySelector('main button[aria-label="Sync with GitHub now"]');
           if (!button || button.disabled) return false;
           button.click();
           return true;`,
        ))
          ? true
          : undefined,
      "the sync button",
      60_000,
    );
    await waitFor(
      async () => {
        const [newest] = await sql<{ status: string; started_at: string }>(
          "select status, started_at from sync_runs order by started_at desc limit 1",
        );
        return newest && newest.started_at > restartedAt && newest.status === "succeeded" ? true : undefined;
      },
      "a sync after the start",
      60_000,
    );
    await waitFor(async () => ((await headerLabel()) === "synced just now" ? true : undefined), "the synced label");
    expect(await alertText(app.session)).toBe("");
    expect(
      await app.session.execute<boolean>(
        "return document.body.textContent.includes('Normalize review request payloads');",
      ),
    ).toBe(true);
    await screenshot("synced-after-the-restart.png");
  }, 120_000);
});
