// The desktop shell in a real WebKitGTK window: window, embedded page, policy,
// message channel, navigation rules and the single-instance guard.
import { createHash } from "node:crypto";
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { appBinary, buildDir, launchApp, type RunningApp } from "./harness/app";
import { openedUrls } from "./harness/desktop";
import { mapHostToLoopback } from "./harness/hosts";
import { startGroup, waitFor } from "./harness/processes";
import {
  makeCertificate,
  startHttpServer,
  startHttpsServer,
  tinyPng,
  type TestCertificate,
  type TestServer,
} from "./harness/tls";

const testHost = "img.kestrova-e2e.test";

let app: RunningApp;
let cert: TestCertificate;
let https: TestServer;
let http: TestServer;
let unmapHost: () => void;

function serveImage(_req: unknown, res: import("node:http").ServerResponse) {
  res.writeHead(200, { "content-type": "image/png", "access-control-allow-origin": "*" });
  res.end(tinyPng);
}

beforeAll(async () => {
  unmapHost = mapHostToLoopback(testHost);
  cert = makeCertificate([testHost]);
  https = await startHttpsServer(cert, serveImage);
  http = await startHttpServer(serveImage);
  app = await launchApp({ env: { KESTROVA_TEST_TLS_CERT: cert.certFile } });
  await app.ready();
});

afterAll(async () => {
  await app?.stop();
  await https?.close();
  await http?.close();
  cert?.remove();
  unmapHost?.();
});

function logText(): string {
  const file = join(app.dirs.appLocalData, "logs", "kestrova.log");
  return existsSync(file) ? readFileSync(file, "utf8") : "";
}

function count(text: string, needle: string): number {
  return text.split(needle).length - 1;
}

function scriptHashesOfTheBuild(): string[] {
  const out: string[] = [];
  const walk = (dir: string) => {
    for (const name of readdirSync(dir)) {
      const full = join(dir, name);
      if (statSync(full).isDirectory()) walk(full);
      else if (name.endsWith(".js"))
        out.push(`'sha256-${createHash("sha256").update(readFileSync(full)).digest("base64")}'`);
    }
  };
  walk(join(buildDir, "dist"));
  return out.sort();
}

describe("the main window", () => {
  it("is titled Kestrova at 1440 x 960 and never smaller than 960 x 640", async () => {
    const s = app.session;
    expect(await s.title()).toBe("Kestrova");
    const rect = await s.windowRect();
    expect([rect.width, rect.height]).toEqual([1440, 960]);
    const shrunk = await s.setWindowRect({ width: 500, height: 300 });
    expect(shrunk.width).toBeGreaterThanOrEqual(960);
    expect(shrunk.height).toBeGreaterThanOrEqual(640);
    const restored = await s.setWindowRect({ width: 1440, height: 960 });
    expect([restored.width, restored.height]).toEqual([1440, 960]);
  });

  it("serves the start page for a client route opened directly", async () => {
    const s = app.session;
    // The first page's own move to onboarding must not overtake the load of the route.
    await waitFor(
      async () => ((await s.execute<string>("return location.pathname;")) === "/onboarding" ? true : undefined),
      "onboarding",
    );
    // The first page's open sequence must be done: a load during its migrations would run them again.
    await app.run("await (await test.dataLayer()).getDesktopGithubSettingsStatus();");
    // Under load the navigation can return while the old document still answers:
    // mark it, and read only the new one.
    await s.execute("document.documentElement.dataset.e2eOld = 'yes';");
    await s.navigate("kestrova://app/settings");
    // The router renders the frame once its route has matched; the GitHub form
    // shows once the settings are read, so any redirect has been decided by then.
    const page = await waitFor(async () => {
      const seen = await s.execute<[string, string, string, boolean]>(
        `return [location.href, document.title, document.querySelector('#root a[aria-label="Kestrova home"]')?.textContent ?? '',
                 !document.documentElement.dataset.e2eOld &&
                   [...document.querySelectorAll('input')].some((e) => e.labels?.[0]?.textContent.trim() === 'Read-only GitHub token')];`,
      );
      return seen[2] && seen[3] ? seen.slice(0, 3) : undefined;
    }, "the settings page in a new document");
    expect(page).toEqual(["kestrova://app/settings", "Kestrova", "Kestrova"]);
    const shot = await s.screenshot();
    expect(shot.subarray(1, 4).toString()).toBe("PNG");
    await s.navigate("kestrova://app/");
  });
});

describe("the content security policy", () => {
  it("comes with the start page and with scripts, carrying one hash per script", async () => {
    const headers = await app.session.executeAsync<{ html: string | null; js: string | null; css: string | null }>(
      `const done = arguments[0];
       const script = document.querySelector('script[type=module]').getAttribute('src');
       const policy = (path) => fetch(path).then((r) => r.headers.get('content-security-policy'));
       Promise.all([policy('/settings'), policy(script), policy('/kestrova-logo.png')])
         .then(([html, js, css]) => done({ html, js, css }), (e) => done({ html: String(e), js: null, css: null }));`,
    );
    expect(headers.html).toBeTruthy();
    expect(headers.js).toBe(headers.html);
    expect(headers.css).toBeNull();
    const directives = headers.html!.split("; ");
    expect(directives.map((d) => d.split(" ")[0])).toEqual([
      "default-src",
      "script-src",
      "style-src",
      "img-src",
      "font-src",
      "connect-src",
      "worker-src",
      "object-src",
      "base-uri",
      "frame-ancestors",
    ]);
    const [name, self, ...hashes] = directives[1]!.split(" ");
    expect([name, self]).toEqual(["script-src", "'self'"]);
    expect(hashes.sort()).toEqual(scriptHashesOfTheBuild());
    for (const h of hashes) expect(h).toMatch(/^'sha256-[A-Za-z0-9+/]{43}='$/);
  });

  it("blocks plain-http images and fetches and lets https ones through", async () => {
    const outcome = await app.session.executeAsync<string[]>(
      `const [secure, plain, done] = arguments;
       const image = (src) => new Promise((r) => { const i = new Image(); i.onload = () => r('loaded'); i.onerror = () => r('blocked'); i.src = src; });
       const get = (url) => fetch(url).then(() => 'fetched', () => 'blocked');
       Promise.all([image(secure + '/a.png'), image(plain + '/b.png'), get(secure + '/c.png'), get(plain + '/d.png')]).then(done);`,
      [https.url, http.url],
    );
    expect(outcome).toEqual(["loaded", "blocked", "fetched", "blocked"]);
    expect(https.requests).toEqual(expect.arrayContaining(["/a.png", "/c.png"]));
    expect(http.requests).toEqual([]); // refused before any request left the page
  });
});

describe("the message channel", () => {
  it("answers host commands and fails unknown or malformed calls with plain text", async () => {
    expect(await app.invoke("codex_scratch_dir")).toEqual({
      ok: true,
      value: join(app.dirs.appLocalData, "codex-scratch"),
    });
    expect(await app.invoke("mirror_dir_names")).toEqual({ ok: true, value: [] });
    expect(await app.invoke("no_such_command")).toEqual({
      ok: false,
      error: "Host command not found: no_such_command",
      errorType: "string",
    });
    expect(await app.invoke("remove_mirror_dir", {})).toEqual({
      ok: false,
      error: "Invalid argument `name` for `remove_mirror_dir`: a required text is missing",
      errorType: "string",
    });
    expect(await app.invoke("remove_mirror_dir", { name: ".." })).toMatchObject({
      ok: false,
      error: "Refusing to remove unsafe mirror name: ..",
    });
    expect(await app.invoke("sql:nothing")).toMatchObject({ ok: false, errorType: "string" });
  });

  it("refuses a message that does not carry the bridge's key", async () => {
    const outcome = await app.session.executeAsync<string>(
      `const done = arguments[0];
       window.webkit.messageHandlers.kestrova.postMessage({ key: 'guess', name: 'codex_scratch_dir', args: {} })
         .then((v) => done('answered: ' + v), (e) => done(e.message));`,
    );
    expect(outcome).toBe("Refused: the message did not come from the app's own page.");
  });

  it("delivers host events to the page's listeners", async () => {
    const got = await app.session.executeAsync<{ id: number; name: string } | { error: string }>(
      `const done = arguments[0];
       const shell = window.__KESTROVA_SHELL__;
       shell.invoke('event:listen', { event: 'e2e-ping' })
         .then((id) => { shell.addEventHandler(id, (name) => done({ id, name })); return shell.invoke('event:emit', { event: 'e2e-ping' }); })
         .catch((e) => done({ error: String(e) }));`,
    );
    expect(got).toMatchObject({ name: "e2e-ping" });
  });
});

describe("navigation", () => {
  it("never leaves the app, by script or by a link to a new window", async () => {
    const s = app.session;
    // Without a token the page settles on onboarding first; that move is the page's own.
    await waitFor(
      async () => ((await s.execute<string>("return location.pathname;")) === "/onboarding" ? true : undefined),
      "onboarding",
    );
    const before = await s.url();
    await s.execute("window.__stay = 'here'; return 0;");
    const refused = count(logText(), "refused a navigation that leaves the app");
    await s.execute("location.href = 'https://example.invalid/away'; return 0;");
    await waitFor(
      async () => (count(logText(), "refused a navigation that leaves the app") > refused ? true : undefined),
      "the refusal",
    );

    // A clicked link to a web page opens in the default browser, never in the window.
    await s.execute(
      `const a = document.createElement('a'); a.id = 'ext'; a.href = 'https://example.invalid/new';
       a.target = '_blank'; a.textContent = 'out'; document.body.append(a); return 0;`,
    );
    await (await s.findElement("#ext")).click();
    await waitFor(
      async () => (openedUrls(app.dirs).includes("https://example.invalid/new") ? true : undefined),
      "the browser",
    );
    expect(openedUrls(app.dirs)).not.toContain("https://example.invalid/away"); // no click, no browser

    expect(await s.url()).toBe(before);
    expect(await s.execute("return window.__stay;")).toBe("here");
    expect(await s.windowHandles()).toHaveLength(1);
  });
});

describe("a second launch", () => {
  it("ends with status 0 and brings the first window forward", async () => {
    const s = app.session;
    await s.driver.request("POST", `/session/${s.id}/window/minimize`, {});
    await waitFor(
      async () => ((await s.execute("return document.visibilityState;")) === "hidden" ? true : undefined),
      "the hidden window",
    );

    const second = startGroup(appBinary, ["--ignored-argument"], app.env);
    const code = await Promise.race([second.exited, new Promise((r) => setTimeout(() => r("still running"), 15000))]);
    if (code !== 0) await second.stop();
    expect(code).toBe(0);

    await waitFor(
      async () =>
        (await s.execute<boolean>("return document.visibilityState === 'visible' && document.hasFocus();"))
          ? true
          : undefined,
      "the window to come back",
    );
    expect(logText()).toContain("a second launch brought the main window forward");
    expect(await s.windowHandles()).toHaveLength(1);
  });
});
