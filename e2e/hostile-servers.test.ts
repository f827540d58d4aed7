// A hostile GitHub Enterprise server, in the real window through the real
// host: an answer of 70 MiB of NUL bytes in some 70 KB of gzip fails with a
// sentence while the host's memory stays bounded, and text answers of control
// bytes under the cap cross at their own size, not six times that in escapes.
import { readFileSync } from "node:fs";
import { gzipSync } from "node:zlib";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FakeGithub } from "../web/github/testing/fake-github";
import { waitForAlert as waitForAlertIn } from "./harness/alerts";
import { launchApp, type RunningApp } from "./harness/app";
import { openConfiguredBoard } from "./harness/configured-board";
import { startHttpsFakeGithub, type HttpsFakeGithub } from "./harness/https-github";
import { saveScreenshot } from "./harness/screenshots";
import { startHttpsServer, type TestServer } from "./harness/tls";

const host = "ghe.kestrova-hostile.test";
const floodHost = "ghe.kestrova-flood.test";
const token = "ghp_e2eHostileToken0123456789abcdefABCDEF";

let github: HttpsFakeGithub;
let flood: TestServer;
let app: RunningApp;

// Seventy mebibytes of NUL bytes, past the 64 MiB cap, and ten as text.
const floodBody = gzipSync(Buffer.alloc(70 * 1024 * 1024), { level: 9 });
const textBody = gzipSync(Buffer.alloc(10 * 1024 * 1024), { level: 9 });

beforeAll(async () => {
  const fake = new FakeGithub({ flavour: "enterprise", token, viewerLogin: "mona" });
  fake.addPullRequest("acme/api", { title: "Normalize review request payloads", requestedReviewers: ["mona"] });
  github = await startHttpsFakeGithub(host, { fake, otherHosts: [floodHost] });
  flood = await startHttpsServer(
    github.certificate,
    (request, response) => {
      const text = request.url?.endsWith("/nul-text") === true;
      response.writeHead(200, { "content-type": text ? "text/plain" : "application/json", "content-encoding": "gzip" });
      response.end(text ? textBody : floodBody);
    },
    floodHost,
  );
  app = await launchApp({ env: { KESTROVA_TEST_TLS_CERT: github.certificate.certFile }, recordExitStatus: true });
  await app.ready();
});

afterAll(async () => {
  await app?.stop();
  await flood?.close();
  await github?.close();
});

const screenshot = (name: string) => saveScreenshot(app.session, "hostile-servers", name);

const waitForAlert = (pattern: RegExp, timeoutMs?: number) => waitForAlertIn(app.session, pattern, timeoutMs);

/** The host process's peak resident memory so far, in MiB. */
function hostPeakMiB(): number {
  const pid = app.appPid();
  if (pid === null) throw new Error("the app's process id is not known");
  const line = /^VmHWM:\s+(\d+) kB$/m.exec(readFileSync(`/proc/${pid}/status`, "utf8"));
  if (!line) throw new Error("no VmHWM line for the app's process");
  return Number(line[1]) / 1024;
}

describe("a server that answers a gzip bomb", () => {
  it("fails four requests at once with a sentence, the host's memory bounded", async () => {
    await openConfiguredBoard(app, { token, repositories: "acme/api", apiBaseUrl: `${flood.url}/api/v3` });
    const before = hostPeakMiB();
    const origin = flood.url;
    const answers = await Promise.all(
      [false, false, true, true].map((readJson) =>
        app.invoke("http:fetch", { url: `${origin}/api/v3/user`, origin, readJson, timeoutMs: 120_000 }),
      ),
    );
    expect(answers.map((answer) => answer.ok)).toEqual([false, false, false, false]);
    const tooLarge = `The answer of ${origin} is larger than 64 MiB as the page reads it; it was not read.`;
    // The body is counted as it arrives, so the transfer stops at the cap
    // before a JSON read could meet its first NUL.
    expect(answers.map((answer) => answer.error)).toEqual([tooLarge, tooLarge, tooLarge, tooLarge]);
    // Before, one such answer took the host to gigabytes; four at once, four.
    expect(hostPeakMiB() - before).toBeLessThan(700);

    // The board's sync meets the same server and says that it failed.
    const line = await waitForAlert(/The last sync failed/);
    expect(line).toContain(floodHost);
    await screenshot("gzip-bomb-sync-failed.png");
  }, 180_000);

  it("hands eight text answers of ten MiB of NULs at once to the page whole, the host's memory bounded", async () => {
    const before = hostPeakMiB();
    const origin = flood.url;
    const lengths = await app.run<string[]>(
      `return Promise.all([0, 1, 2, 3, 4, 5, 6, 7].map((i) =>
         window.__KESTROVA_SHELL__.invoke("http:fetch", { url: args[0], origin: args[1], readJson: i % 2 === 1, timeoutMs: 120000 })
           .then((answer) => answer.status + ": " + answer.body.length + (/^\\0*$/.test(answer.body) ? " NULs" : " other"), String)));`,
      `${origin}/api/v3/nul-text`,
      origin,
    );
    expect(lengths).toEqual(Array.from({ length: 8 }, () => "200: 10485760 NULs"));
    // Escaped as JSON, each was 60 MiB in the host and again in the web
    // process: eight took the host some 800 MiB above where it was.
    expect(hostPeakMiB() - before).toBeLessThan(450);
  }, 180_000);
});
