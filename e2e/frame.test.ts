// The page's frame in the real window: the redirect to onboarding, page errors
// in the host log, the sync scheduler on the host's tick and the tray's
// "Sync now" against a fake GitHub over HTTPS, and Markdown that renders
// nothing live from hostile source.
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FakeGithub } from "../web/github/testing/fake-github";
import { buildDir, launchApp, type RunningApp } from "./harness/app";
import { startHttpsFakeGithub, type HttpsFakeGithub } from "./harness/https-github";
import { openedUrls } from "./harness/desktop";
import { waitForPageSettled } from "./harness/page-settled";
import { saveScreenshot } from "./harness/screenshots";
import { waitFor } from "./harness/processes";

const artifacts = join(buildDir, "e2e-artifacts");

const logText = (app: RunningApp) => readFileSync(join(app.dirs.appLocalData, "logs", "kestrova.log"), "utf8");
const count = (text: string, piece: string) => text.split(piece).length - 1;

async function pathOnceSettled(app: RunningApp, path: string): Promise<string> {
  await app.session.navigate(`kestrova://app${path}`);
  await app.ready();
  // The redirect waits for the root queries; give it their time, then read.
  await waitFor(
    async () =>
      (await app.session.execute<boolean>("return !!document.querySelector('header a[aria-label=\"Kestrova home\"]');"))
        ? true
        : undefined,
    "the view",
  );
  // The redirect is decided once the root queries have answered (a loaded machine can take seconds for the data
  // layer's first load): read the path once the page is at rest.
  return waitForPageSettled(app);
}

// The on-screen frame lags the DOM by a frame or two.
async function screenshot(app: RunningApp, name: string): Promise<string> {
  await app.session.executeAsync(
    "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(null)));",
  );
  mkdirSync(artifacts, { recursive: true });
  const file = join(artifacts, name);
  writeFileSync(file, await app.session.screenshot());
  return file;
}

describe("the frame without a GitHub token", () => {
  let app: RunningApp;
  beforeAll(async () => {
    app = await launchApp();
    await app.ready();
  });
  afterAll(async () => {
    await app?.stop();
  });

  it("sends / to /onboarding and keeps /settings, under the header bar", async () => {
    expect(await pathOnceSettled(app, "/")).toBe("/onboarding");
    expect(await pathOnceSettled(app, "/pull-requests/github:acme~api:1")).toBe("/onboarding");
    expect(await pathOnceSettled(app, "/settings")).toBe("/settings");
    const header = await app.session.execute<{ home: string; settings: string; height: number; font: string }>(
      `const header = document.querySelector('header');
       return { home: header.querySelector('a[aria-label="Kestrova home"]').textContent,
                settings: header.querySelector('a[href="/settings"]').textContent,
                height: header.getBoundingClientRect().height,
                font: getComputedStyle(document.documentElement).fontFamily };`,
    );
    expect(header).toEqual({
      home: "Kestrova",
      settings: "Settings",
      height: 48,
      font: '"Inter Variable", sans-serif',
    });
    // The embedded font, not a fallback, draws the page.
    const fontLoaded = await app.session.executeAsync<boolean>(
      "const done = arguments[0]; document.fonts.ready.then(() => done(document.fonts.check('14px \"Inter Variable\"', 'Kestrova')));",
    );
    expect(fontLoaded).toBe(true);
    await screenshot(app, "root-layout.png");

    // The palette follows the app's own class, never the system setting.
    const palette = await app.session.executeAsync<{ mediaRules: boolean; light: string; dark: string }>(
      `const done = arguments[0];
       (async () => {
         const href = document.querySelector('link[rel=stylesheet]').getAttribute('href');
         const css = await (await fetch(href)).text();
         const background = () => getComputedStyle(document.body).backgroundColor;
         const light = background();
         document.documentElement.classList.add('dark');
         const dark = background();
         document.documentElement.classList.remove('dark');
         return { mediaRules: css.includes('prefers-color-scheme'), light, dark };
       })().then(done);`,
    );
    expect(palette.mediaRules).toBe(false);
    expect(palette.light).not.toBe(palette.dark);
  });

  it("loads the data layer as a chunk of its own, after the entry", async () => {
    const chunks = await app.session.executeAsync<{
      preloaded: string[];
      reached: number;
      entryHasDataLayer: boolean;
      chunkHasDataLayer: boolean;
    }>(
      `const done = arguments[0];
       (async () => {
         const html = await (await fetch('/')).text();
         const entry = document.querySelector('script[type=module]').getAttribute('src');
         // The entry, the app it imports once the start page has painted, and every chunk they import
         // statically (what runs before React's first render).
         const texts = new Map();
         const queue = [entry];
         for (let path = queue.pop(); path !== undefined; path = queue.pop()) {
           if (texts.has(path)) continue;
           const text = await (await fetch(path)).text();
           texts.set(path, text);
           const dir = path.slice(0, path.lastIndexOf('/') + 1);
           for (const m of text.matchAll(/(?:\\bfrom|\\bimport)\\s*"\\.\\/([^"]+\\.js)"/g)) queue.push(dir + m[1]);
           if (path === entry) for (const m of text.matchAll(/\\bimport\\(\\s*[\`"']\\.\\/([^\`"']+\\.js)/g)) queue.push(dir + m[1]);
         }
         const source = [...texts.values()].join('\\n');
         const chunk = /assets\\/data-layer-[\\w-]+\\.js/.exec(source);
         // A text that exists only in the data layer: the store's schema.
         const marker = 'create table if not exists pull_requests';
         return {
           preloaded: [...html.matchAll(/rel="modulepreload"[^>]*href="([^"]+)"/g)].map((m) => m[1]),
           reached: texts.size,
           entryHasDataLayer: source.includes(marker),
           chunkHasDataLayer: chunk !== null && (await (await fetch('/' + chunk[0])).text()).includes(marker),
         };
       })().then(done, (e) => done({ preloaded: [String(e)], reached: 0, entryHasDataLayer: true, chunkHasDataLayer: false }));`,
    );
    expect(chunks.preloaded.filter((path) => path.includes("data-layer"))).toEqual([]);
    // The entry, the app, React and the frame at least.
    expect(chunks.reached).toBeGreaterThanOrEqual(4);
    expect([chunks.entryHasDataLayer, chunks.chunkHasDataLayer]).toEqual([false, true]);
  });

  it("writes a page error and an unhandled rejection to kestrova.log at level Error, once each", async () => {
    const marker = `e2e-${Date.now()}`;
    await app.session.execute(
      `setTimeout(() => { throw new Error(arguments[0] + '-boom'); }, 0);
       Promise.reject(arguments[0] + '-reason');
       return 0;`,
      [marker],
    );
    const text = await waitFor(async () => {
      const log = logText(app);
      return log.includes(`${marker}-boom`) && log.includes(`${marker}-reason`) ? log : undefined;
    }, "both records");
    await new Promise((resolve) => setTimeout(resolve, 300));
    const settled = logText(app);
    expect(count(settled, `${marker}-boom`)).toBe(1);
    expect(count(settled, `${marker}-reason`)).toBe(1);
    // The log keeps each record on one line: the line ends inside it are escaped.
    expect(text).toMatch(new RegExp(`\\]\\[ERROR\\] renderer error: Error\\\\n${marker}-boom`));
    expect(text).toMatch(new RegExp(`\\]\\[ERROR\\] unhandled promise rejection: ${marker}-reason\\n`));
  });

  it("renders Markdown with hostile parts dead: no script, no unsafe image, no srcset, no way out", async () => {
    const source = [
      "<script>window.__markdownRan = true</script>",
      "![plain](http://images.example/a.png)",
      "![private](https://192.168.1.10/a.png)",
      '<picture><source srcset="https://tracker.example/p.png"><img src="https://10.0.0.2/x.png" alt="x"></picture>',
      "[away](//evil.example/steal)",
      "![fine](https://images.example/ok.png)",
    ].join("\n\n");
    const seen = await app.run<{
      scripts: number;
      ran: boolean;
      images: string[];
      srcsets: number;
      away: string | null;
    }>(
      `const box = (await test.markdown()).mountMarkdown('e2e-markdown', { source: args[0] });
       const away = [...box.querySelectorAll('a')].find((a) => a.textContent === 'away');
       return { scripts: box.querySelectorAll('script').length, ran: window.__markdownRan === true,
                images: [...box.querySelectorAll('img')].map((img) => img.getAttribute('src')),
                srcsets: box.querySelectorAll('[srcset]').length, away: away.getAttribute('href') };`,
      source,
    );
    expect(seen).toEqual({ scripts: 0, ran: false, images: ["https://images.example/ok.png"], srcsets: 0, away: null });

    const before = await app.session.url();
    await app.session.execute("document.getElementById('e2e-markdown').scrollIntoView(); return 0;");
    await (await app.session.findElement("#e2e-markdown a")).click();
    await new Promise((resolve) => setTimeout(resolve, 500));
    expect(await app.session.url()).toBe(before);
    expect(openedUrls(app.dirs)).toEqual([]);
    expect(await app.session.execute("return document.getElementById('e2e-markdown') !== null;")).toBe(true);
  });

  // The header is painted from the start page's markup before the scripts
  // run; React then draws its own. Where each part lands, and how it looks,
  // in the real window.
  it("draws the header where React draws it", async () => {
    // Settled: the redirect made, its view drawn.
    expect(await pathOnceSettled(app, "/")).toBe("/onboarding");
    // Boxes relative to the root; main's content is the route's, which the markup leaves out.
    const layout = `const done = arguments[0];
       document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(() => {
         const root = document.getElementById('root').getBoundingClientRect();
         const box = (e) => { const r = e.getBoundingClientRect(); return [e.tagName, e.tagName === 'MAIN' ? '' : e.textContent.replace(/\\s+/g, ''), r.x - root.x, r.y - root.y, r.width, r.height].join(' '); };
         done([...document.querySelectorAll('#root > div > header, #root > div > header *, #root > div > main')].filter((e) => !(e.closest('svg') && e.tagName !== 'svg')).map(box));
       })));`;
    const drawnByReact = await app.session.executeAsync<string[]>(layout);
    await saveScreenshot(app.session, "frame", "header-by-react.png");
    // The start page as the web view has it before any script ran, in place of React's tree.
    await app.session.executeAsync(
      `const done = arguments[0];
       fetch('/').then((r) => r.text()).then((html) => {
         const page = new DOMParser().parseFromString(html, 'text/html');
         document.getElementById('root').replaceWith(document.adoptNode(page.getElementById('root')));
         done(null);
       });`,
    );
    const drawnByMarkup = await app.session.executeAsync<string[]>(layout);
    await saveScreenshot(app.session, "frame", "header-by-start-page.png");
    expect(drawnByMarkup.filter((box) => box.startsWith("HEADER") || box.startsWith("A"))).toHaveLength(3);
    expect(drawnByMarkup).toEqual(drawnByReact);
    // The app back, for whatever runs after.
    await app.session.navigate("kestrova://app/");
    await app.ready();
  });
});

describe("the sync scheduler in the real app", () => {
  const host = "ghe.kestrova-frame-e2e.test";
  const token = "ghp_e2eFrameToken0123456789abcdefABCDEF";
  let github: HttpsFakeGithub;
  let app: RunningApp;

  beforeAll(async () => {
    const fake = new FakeGithub({ flavour: "enterprise", token, viewerLogin: "mona" });
    fake.addRepository("acme/api");
    fake.addPullRequest("acme/api", {
      number: 7,
      title: "Teach the parser tabs",
      author: "octo",
      requestedReviewers: ["mona"],
    });
    github = await startHttpsFakeGithub(host, { fake });
    app = await launchApp({
      env: { KESTROVA_TEST_TLS_CERT: github.certificate.certFile, KESTROVA_TEST_SYNC_TICK_MS: "1500" },
    });
    await app.ready();
  });

  afterAll(async () => {
    await app?.stop();
    await github?.close();
  });

  const runs = () =>
    app.run<{ status: string; scanned: number }[]>(
      `const database = await (await test.database()).openDatabase();
       return database.select("select status, scanned_pull_requests as scanned from sync_runs order by started_at, rowid");`,
    );

  it("syncs on the host's tick, and a forced sync on the tray's Sync now", async () => {
    // Without credentials the syncs at start record nothing.
    expect(await runs()).toEqual([]);
    await app.run(
      "return (await test.dataLayer()).saveDesktopGithubSettings({ token: args[0], repositories: 'acme/api', apiBaseUrl: args[1] });",
      token,
      github.apiBaseUrl,
    );
    const first = await waitFor(async () => {
      const rows = await runs();
      return rows.length >= 1 && rows.every((row) => row.status !== "running") ? rows : undefined;
    }, "a sync on the tick");
    expect(first).toEqual([{ status: "succeeded", scanned: 1 }]);
    // Later ticks find the scope fresh: no new run.
    await new Promise((resolve) => setTimeout(resolve, 3500));
    expect(await runs()).toHaveLength(1);

    await app.invoke("automation_activate_tray_menu_item", { id: "sync-now" });
    const both = await waitFor(async () => {
      const rows = await runs();
      return rows.length === 2 && rows[1]!.status !== "running" ? rows : undefined;
    }, "the forced sync");
    expect(both.map((row) => row.status)).toEqual(["succeeded", "succeeded"]);

    const status = await app.run<{ lastSyncedAt?: string }>("return (await test.dataLayer()).getDesktopSyncStatus();");
    expect(Date.parse(status.lastSyncedAt!)).toBeGreaterThan(Date.now() - 60_000);
    const inbox = await app.run<{ items: { pullRequest: { number: number } }[] }>(
      "return (await test.dataLayer()).getDesktopReviewerInbox({});",
    );
    expect(inbox.items.map((item) => item.pullRequest.number)).toEqual([7]);
  });
});
