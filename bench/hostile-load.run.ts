// On demand, as root under a display (it maps its test hosts in /etc/hosts):
//   xvfb-run -a npx vitest run --config bench/vitest.config.ts hostile-load
//   KESTROVA_BENCH_BASELINE_BINARY=/tmp/old/kestrova xvfb-run -a npx vitest run --config bench/vitest.config.ts hostile-load
// What a hostile pull request and a hostile server cost the app, in the real
// window: the peak memory of the host and of the web process (RSS and PSS,
// sampled every 100 ms, and the kernel's high-water mark of RSS) and the
// longest time the window took to answer a tiny WebDriver script, while
//   diff  - the diff of a pull request whose one file is one line of 95 MiB
//           of U+0001 (not NUL, so git diffs it as text) loads in the code
//           review tab, from a local bare repository;
//   gzip  - the page has the host's http:fetch read 8 answers at once, each
//           10 MiB of NUL bytes in some 10 KB of gzip, sent as text/plain.
// Each case ends when the page shows or answers what it came to, or after
// KESTROVA_BENCH_CASE_S seconds (default 60), then counts as "over N s".
// KESTROVA_BENCH_RUNS rounds (default 1), alternating this build with
// KESTROVA_BENCH_BASELINE_BINARY's.
import { readFileSync, writeFileSync } from "node:fs";
import { basename, join } from "node:path";
import { gzipSync } from "node:zlib";
import { afterAll, beforeAll, expect, it } from "vitest";
import { appBinary, launchApp, type RunningApp } from "../e2e/harness/app";
import { startHttpsFakeGithub, type HttpsFakeGithub } from "../e2e/harness/https-github";
import { createReviewFixture, reviewSetUpScript, type ReviewFixture } from "../e2e/harness/review-fixture";
import { startHttpsServer, type TestServer } from "../e2e/harness/tls";
import { FakeGithub } from "../web/github/testing/fake-github";
import { descendants } from "./proc";

const runs = Number(process.env.KESTROVA_BENCH_RUNS ?? 1);
const caseMs = Number(process.env.KESTROVA_BENCH_CASE_S ?? 60) * 1000;
const baseline = process.env.KESTROVA_BENCH_BASELINE_BINARY;
const cases = (process.env.KESTROVA_BENCH_CASES ?? "diff,gzip").split(",");
const builds = [...(baseline ? [{ name: "baseline", binary: baseline }] : []), { name: "this", binary: appBinary }];

const token = "ghp_benchHostileLoad0123456789abcdefABCD";
const githubHost = "ghe.kestrova-bench-hostile.test";
const floodHost = "ghe.kestrova-bench-flood.test";
// Ten mebibytes of NUL bytes, some 10 KB on the wire; each NUL crosses to the page as six bytes of escape.
const nulBody = gzipSync(Buffer.alloc(10 << 20), { level: 9 });
const BODIES = 8;

let fixture: ReviewFixture;
let github: HttpsFakeGithub;
let flood: TestServer;

beforeAll(async () => {
  fixture = createReviewFixture();
  const { work, origin, git } = fixture;
  writeFileSync(join(work, "generated.txt"), "\u0001".repeat(95 << 20) + "\n");
  git(["add", "generated.txt"], work);
  git(["commit", "-q", "-m", "generated"], work);
  fixture.headSha = git(["rev-parse", "HEAD"], work).trim();
  git(["push", "-q", "-f", origin, "HEAD:refs/heads/feature", "HEAD:refs/pull/7/head"], work);

  const fake = new FakeGithub({ flavour: "enterprise", token, viewerLogin: "mona" });
  github = await startHttpsFakeGithub(githubHost, { fake, otherHosts: [floodHost] });
  flood = await startHttpsServer(
    github.certificate,
    (request, response) => {
      if (request.url !== "/api/v3/nul") {
        response.writeHead(404, { "content-type": "application/json" });
        response.end("{}");
        return;
      }
      response.writeHead(200, { "content-type": "text/plain", "content-encoding": "gzip" });
      response.end(nulBody);
    },
    floodHost,
  );
}, 300_000);

afterAll(async () => {
  await flood?.close();
  await github?.close();
  fixture?.remove();
});

// --- memory -------------------------------------------------------------------

interface Memory {
  rssMiB: number;
  pssMiB: number;
}

function readMemory(pid: number): Memory & { hwmMiB: number } {
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
  const kB = (text: string, label: string) => Number(new RegExp(`^${label}:\\s+(\\d+) kB`, "m").exec(text)?.[1] ?? 0);
  return { rssMiB: kB(status, "VmRSS") / 1024, pssMiB: kB(rollup, "Pss") / 1024, hwmMiB: kB(status, "VmHWM") / 1024 };
}

/** The host (the app's own process under its WebDriver) and its web processes. */
function family(app: RunningApp, binary: string): { host: number; web: number[] } {
  const name = basename(binary).slice(0, 15);
  const host = descendants(app.driver.child.pid!).find((p) => p.comm === name);
  if (!host) throw new Error("the app's process was not found");
  const web = descendants(host.pid)
    .filter((p) => p.comm.startsWith("WebKitWebProces"))
    .map((p) => p.pid);
  return { host: host.pid, web };
}

interface Peaks {
  host: Memory & { hwmMiB: number };
  web: Memory & { hwmMiB: number };
}

/** Samples the family every 100 ms until stopped; answers the figures before and the peaks. */
function sampleMemory(app: RunningApp, binary: string) {
  const zero = () => ({ rssMiB: 0, pssMiB: 0, hwmMiB: 0 });
  const peaks: Peaks = { host: zero(), web: zero() };
  const take = (into: Memory & { hwmMiB: number }, pids: number[]) => {
    let rss = 0;
    let pss = 0;
    let hwm = 0;
    for (const pid of pids) {
      try {
        const one = readMemory(pid);
        rss += one.rssMiB;
        pss += one.pssMiB;
        hwm += one.hwmMiB;
      } catch {
        // gone meanwhile
      }
    }
    into.rssMiB = Math.max(into.rssMiB, rss);
    into.pssMiB = Math.max(into.pssMiB, pss);
    into.hwmMiB = Math.max(into.hwmMiB, hwm);
    return { rssMiB: rss, pssMiB: pss };
  };
  const sample = () => {
    const { host, web } = family(app, binary);
    return { host: take(peaks.host, [host]), web: take(peaks.web, web) };
  };
  const before = sample();
  const timer = setInterval(() => {
    try {
      sample();
    } catch {
      // the app went away; the case says so
    }
  }, 100);
  return {
    before,
    stop(): { before: typeof before; peak: Peaks } {
      clearInterval(timer);
      try {
        sample();
      } catch {
        // as above
      }
      return { before, peak: peaks };
    },
  };
}

// --- the window's answers -----------------------------------------------------

/**
 * Polls the window with a tiny script until `done` answers true or the case's
 * time is up (a script the window has not answered by then ends the case as
 * well); answers the longest script answer and whether it ended.
 */
async function pollUntil(
  app: RunningApp,
  doneScript: string,
  started = Date.now(),
): Promise<{ done: boolean; longestMs: number; ms: number }> {
  let longestMs = 0;
  while (Date.now() - started < caseMs) {
    const asked = Date.now();
    let timer: NodeJS.Timeout | undefined;
    const timeUp = new Promise<"time up">((resolve) => {
      timer = setTimeout(() => resolve("time up"), caseMs - (asked - started));
    });
    // A script timeout is a stall too.
    const answer = await Promise.race([app.session.execute<boolean>(doneScript).catch(() => false), timeUp]);
    clearTimeout(timer);
    longestMs = Math.max(longestMs, Date.now() - asked);
    if (answer === true) return { done: true, longestMs, ms: Date.now() - started };
  }
  return { done: false, longestMs, ms: Date.now() - started };
}

/**
 * Whatever a case still waits on a minute past its bound, the app goes with
 * its driver then, which ends any command the window has not answered.
 */
function guard(app: RunningApp): NodeJS.Timeout {
  return setTimeout(() => void app.driver.stop(), caseMs + 60_000);
}

/** Ends the app; one not known to answer its session goes with its driver first. */
async function stopApp(app: RunningApp, answering: boolean): Promise<void> {
  if (!answering) await app.driver.stop();
  await app.stop();
}

const round = (value: number) => Math.round(value);

function figures(
  outcome: Awaited<ReturnType<typeof pollUntil>>,
  memory: ReturnType<ReturnType<typeof sampleMemory>["stop"]>,
) {
  const overOr = (ms: number) => (outcome.done ? round(ms) : `over ${caseMs / 1000} s`);
  return {
    endedMs: overOr(outcome.ms),
    longestAnswerMs: outcome.done
      ? round(outcome.longestMs)
      : `${round(outcome.longestMs)} (case over ${caseMs / 1000} s)`,
    host: {
      beforeRssMiB: round(memory.before.host.rssMiB),
      peakRssMiB: round(memory.peak.host.rssMiB),
      peakPssMiB: round(memory.peak.host.pssMiB),
      hwmMiB: round(memory.peak.host.hwmMiB),
    },
    web: {
      beforeRssMiB: round(memory.before.web.rssMiB),
      peakRssMiB: round(memory.peak.web.rssMiB),
      peakPssMiB: round(memory.peak.web.pssMiB),
      hwmMiB: round(memory.peak.web.hwmMiB),
    },
  };
}

// --- the cases ----------------------------------------------------------------

const flags = `localStorage.setItem('lumbrel:experimental-features:v1', JSON.stringify({ pullRequestDetail: true, codeReviewDetail: true, automaticCodeReview: false, boardChat: false }));`;

async function largeDiff(binary: string) {
  const app = await launchApp({ binary, env: { ...fixture.launchEnv, KESTROVA_AUTOMATION_COMPOSITING: "off" } });
  const watchdog = guard(app);
  let answering = false;
  try {
    await app.ready();
    await app.run(`${reviewSetUpScript()}\n${flags}`, token, fixture.headSha);
    // The detail view may start reading the diff before its tab is chosen:
    // the figures start with the navigation, and each look chooses the tab.
    const memory = sampleMemory(app, binary);
    // A window already busy with the diff may not end the load: the polls go on.
    const started = Date.now();
    let timer: NodeJS.Timeout | undefined;
    await Promise.race([
      app.session.navigate("kestrova://app/pull-requests/github%3Aacme%7Ewidget%3A7").catch(() => undefined),
      new Promise((resolve) => {
        timer = setTimeout(resolve, caseMs);
      }),
    ]);
    clearTimeout(timer);
    const navigateMs = Date.now() - started;
    // Ended once both files are there (either build) or the diff failed with a sentence.
    const outcome = await pollUntil(
      app,
      `const tab = [...document.querySelectorAll('[role=tab]')].find((e) => e.textContent.trim() === 'Code review');
       if (tab && tab.getAttribute('aria-selected') !== 'true') tab.click();
       const files = [...document.querySelectorAll('.review-diff-file')];
       return (files.some((e) => e.textContent.includes('generated.txt')) && !!document.querySelector('[role=table][aria-label="Diff of spin.ts"]'))
         || [...document.querySelectorAll('[role=alert]')].some((e) => /diff/i.test(e.textContent));`,
      started,
    );
    const result = { navigateMs, ...figures(outcome, memory.stop()) };
    answering = outcome.done;
    if (!answering) return { ...result, generatedTxt: "the window did not answer" };
    const shown = await app.session
      .execute<string>(
        `const file = [...document.querySelectorAll('.review-diff-file')].find((e) => e.textContent.includes('generated.txt'));
         const alert = [...document.querySelectorAll('[role=alert]')].map((e) => e.textContent).join(' | ');
         return file ? (file.textContent.includes('not shown: too large') ? 'named as too large' : 'drawn, ' + file.textContent.length + ' characters') : 'not shown; ' + alert;`,
      )
      .catch((error: unknown) => `no answer: ${String(error).slice(0, 200)}`);
    return { ...result, generatedTxt: shown };
  } finally {
    clearTimeout(watchdog);
    await stopApp(app, answering);
  }
}

async function gzipBodies(binary: string) {
  const app = await launchApp({
    binary,
    env: { KESTROVA_TEST_TLS_CERT: github.certificate.certFile, KESTROVA_AUTOMATION_COMPOSITING: "off" },
  });
  const watchdog = guard(app);
  let answering = false;
  try {
    await app.ready();
    // The API base the host lets http:fetch reach; no board, so no sync meets the server.
    await app.run(
      `const layer = await test.dataLayer();
       await layer.saveDesktopGithubSettings({ token: args[0], repositories: "acme/api", apiBaseUrl: args[1] });`,
      token,
      `${flood.url}/api/v3`,
    );
    const memory = sampleMemory(app, binary);
    await app.run(
      `window.__bodies = [];
       const origin = args[0];
       for (let i = 0; i < args[1]; i++) {
         window.__KESTROVA_SHELL__.invoke("http:fetch", { url: origin + "/api/v3/nul", origin, readJson: i % 2 === 1, timeoutMs: 120000 }).then(
           (value) => window.__bodies.push("answered, " + (value && typeof value.body === "string" ? value.body.length : 0) + " characters"),
           (error) => window.__bodies.push(String(error)));
       }`,
      flood.url,
      BODIES,
    );
    const outcome = await pollUntil(app, `return window.__bodies.length >= ${BODIES};`);
    const result = figures(outcome, memory.stop());
    answering = outcome.done;
    if (!answering) return { ...result, answers: { "the window did not answer": 1 } };
    const answers = await app.session
      .execute<string[]>("return window.__bodies;")
      .catch((error: unknown) => [`no answer: ${String(error).slice(0, 200)}`]);
    const counted: Record<string, number> = {};
    for (const answer of answers) counted[answer] = (counted[answer] ?? 0) + 1;
    return { ...result, answers: counted };
  } finally {
    clearTimeout(watchdog);
    await stopApp(app, answering);
  }
}

it("measures a giant diff and growing text bodies in the real window", async () => {
  const out: Record<string, { diff: unknown[]; gzip: unknown[] }> = {};
  for (const build of builds) out[build.name] = { diff: [], gzip: [] };
  for (let r = 0; r < runs; r++) {
    for (const build of cases.includes("diff") ? builds : []) {
      const diff = await largeDiff(build.binary).catch((error: unknown) => ({
        stopped: `over ${caseMs / 1000 + 60} s: ${String(error).slice(0, 200)}`,
      }));
      console.log(`${build.name} diff: ${JSON.stringify(diff)}`);
      out[build.name]!.diff.push(diff);
    }
    for (const build of cases.includes("gzip") ? builds : []) {
      const gzip = await gzipBodies(build.binary).catch((error: unknown) => ({
        stopped: `over ${caseMs / 1000 + 60} s: ${String(error).slice(0, 200)}`,
      }));
      console.log(`${build.name} gzip: ${JSON.stringify(gzip)}`);
      out[build.name]!.gzip.push(gzip);
    }
  }
  console.log(JSON.stringify({ caseSeconds: caseMs / 1000, builds, results: out }, null, 2));
  expect(Object.keys(out).length).toBe(builds.length);
}, 3_600_000);
