// On demand, after a build, under a display, as root (it maps its test host in
// /etc/hosts); bench/memory.sh builds the yardstick and runs this:
//   ./bench/memory.sh [--syncs N] [--idle S] [--baseline BINARY] [--only plain|ai|stored]
// The memory (PSS) of every process of the built app over a day's worth of
// background syncs, squeezed: in automation mode against the HTTPS fake
// GitHub (no latency), a first sync of 4 x 200 pull requests, then N syncs
// through "Sync with GitHub now", each after a push to 20 of them on the fake;
// the figures after the first sync, after every 10th and after an idle wait.
// The same with the background AI loop on (the stand-in Codex; the loop needs
// a board filter, so those syncs run in search mode). Then the board idle
// with 500 pull requests stored, beside a bare WebKitGTK window.
import { existsSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { basename, join } from "node:path";
import { it } from "vitest";
import { appBinary, appEnv, launchApp, makeAppDirs, type AppDirs, type RunningApp } from "../e2e/harness/app";
import { waitForFirstSync } from "../e2e/harness/configured-board";
import { startHttpsFakeGithub, type HttpsFakeGithub } from "../e2e/harness/https-github";
import { installFakeCodex } from "../e2e/harness/install-fake-codex";
import { startGroup } from "../e2e/harness/processes";
import { FakeGithub, fakeSha, type FakePullRequest } from "../web/github/testing/fake-github";
import { descendants, processes, ticksToSeconds } from "./proc";
import { benchRepositories, seedBenchGithub } from "./sync-data";

const SYNCS = Number(process.env.BENCH_SYNCS ?? 100);
const IDLE_MS = Number(process.env.BENCH_IDLE_MS ?? 60_000);
const STORED_RUNS = Number(process.env.BENCH_STORED_RUNS ?? 3);
const ONLY = process.env.BENCH_ONLY ?? "";
const BASELINE = process.env.KESTROVA_BENCH_BASELINE_BINARY;
const BARE = process.env.BENCH_BARE_WEBKIT;
const PUSHED_PER_SYNC = 20;
const STORED = 500;
const boardFilter = "is:open user-review-requested:@me";
const host = "ghe.kestrova-memory.test";
const token = "ghp_benchMemoryToken0123456789abcdefABCD";

// --- memory of a process family --------------------------------------------

function childrenOf(pid: number): number[] {
  const found: number[] = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const parent = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (parent === pid) found.push(Number(name), ...childrenOf(Number(name)));
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

const comm = (pid: number) => readFileSync(`/proc/${pid}/comm`, "utf8").trim();

type Figures = Record<string, number>;

/**
 * PSS in MiB by process name, and their total; with "private", the memory no
 * other process maps (private clean and dirty) instead. PSS also counts a
 * share of the WebKit libraries, which grows when other WebKit processes on
 * the machine end: the private figure is the one those leave alone.
 */
// "dirty" counts only the pages a process wrote itself: unlike PSS and
// private memory, it does not move when other WebKit processes on the machine
// start or end sharing the same library pages.
function familyPss(root: number, which: "pss" | "private" | "dirty" = "pss"): Figures {
  const byKind: Figures = {};
  for (const pid of [root, ...childrenOf(root)]) {
    try {
      const name = comm(pid);
      // The stand-in Codex and the shells around it come and go.
      if (/^(node|sh|codex|git)$/.test(name)) continue;
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
      const field = (label: string) => Number(new RegExp(`^${label}:\\s+(\\d+) kB`, "m").exec(rollup)?.[1] ?? 0);
      const kB =
        which === "pss"
          ? field("Pss")
          : which === "dirty"
            ? field("Private_Dirty")
            : field("Private_Clean") + field("Private_Dirty");
      byKind[name] = (byKind[name] ?? 0) + kB / 1024;
    } catch {
      // gone meanwhile
    }
  }
  byKind.total = Object.values(byKind).reduce((sum, value) => sum + value, 0);
  return Object.fromEntries(Object.entries(byKind).map(([kind, value]) => [kind, +value.toFixed(1)]));
}

/**
 * Private dirty memory (MiB) of each process by kind of mapping: the glibc
 * heap, anonymous mappings (glibc thread arenas, bmalloc/libpas, the JSC
 * heap), executable anonymous ones (JIT), file mappings. BENCH_SMAPS=1.
 */
function familySmaps(root: number): Record<string, Figures> {
  const out: Record<string, Figures> = {};
  for (const pid of [root, ...childrenOf(root)]) {
    try {
      const name = comm(pid);
      if (/^(node|sh|codex|git)$/.test(name)) continue;
      const kinds: Figures = {};
      let kind = "";
      for (const line of readFileSync(`/proc/${pid}/smaps`, "utf8").split("\n")) {
        const head = /^([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \S+\s*(.*)$/.exec(line);
        if (head) {
          const size = (parseInt(head[2]!, 16) - parseInt(head[1]!, 16)) / 1048576;
          const path = head[4]!;
          kind = path.startsWith("[heap]")
            ? "heap"
            : path.startsWith("[stack")
              ? "stack"
              : path.startsWith("/")
                ? "file"
                : path
                  ? path
                  : head[3]!.includes("x")
                    ? "anon-x"
                    : size >= 64
                      ? "anon>=64M"
                      : size > 8
                        ? "anon>8M"
                        : "anon<=8M";
          continue;
        }
        const dirty = /^Private_Dirty:\s+(\d+) kB/.exec(line);
        if (dirty) kinds[kind] = (kinds[kind] ?? 0) + Number(dirty[1]) / 1024;
      }
      const status = readFileSync(`/proc/${pid}/status`, "utf8");
      kinds.threads = Number(/^Threads:\s+(\d+)/m.exec(status)?.[1] ?? 0);
      out[`${name}:${pid}`] = Object.fromEntries(Object.entries(kinds).map(([k, v]) => [k, +v.toFixed(1)]));
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

/** Processor ticks so far of the process family, by pid, with the ended children of the root. */
function familyTicks(root: number): Map<number, { comm: string; ticks: number }> {
  const all = processes();
  const own = all.find((p) => p.pid === root);
  const out = new Map<number, { comm: string; ticks: number }>();
  if (!own) return out;
  out.set(root, { comm: own.comm, ticks: own.cpuTicks });
  out.set(-1, { comm: "ended children", ticks: own.endedChildTicks });
  for (const p of descendants(root, all)) out.set(p.pid, { comm: p.comm, ticks: p.cpuTicks });
  return out;
}

/**
 * Processor seconds each kind of process used since `before` (familyTicks):
 * the app's UI, web and network processes, the agent and helpers it started
 * ("others", with those that ended meanwhile), and the app's total.
 */
function cpuSince(root: number, before: Map<number, { comm: string; ticks: number }>): Figures {
  const out: Figures = {};
  for (const [pid, now] of familyTicks(root)) {
    const used = now.ticks - (before.get(pid)?.ticks ?? 0);
    const kind = pid === -1 || /^(node|sh|codex|git)$/.test(now.comm) ? "others" : now.comm;
    out[kind] = (out[kind] ?? 0) + ticksToSeconds(used);
  }
  out.app = Object.entries(out).reduce((sum, [kind, value]) => (kind === "others" ? sum : sum + value), 0);
  return Object.fromEntries(Object.entries(out).map(([kind, value]) => [kind, +value.toFixed(2)]));
}

/**
 * An idle wait of `ms`, answering the processor seconds the family used in it
 * and in its second half (after what the work before it left to do).
 */
async function idleFor(root: number, ms: number): Promise<{ all: Figures; secondHalf: Figures }> {
  const before = familyTicks(root);
  await sleep(ms / 2);
  const half = familyTicks(root);
  await sleep(ms / 2);
  return { all: cpuSince(root, before), secondHalf: cpuSince(root, half) };
}

/** The app's own process under the WebDriver that started it. */
function appPid(app: RunningApp, binary: string): number {
  const name = basename(binary).slice(0, 15);
  const pid = [app.driver.child.pid!, ...childrenOf(app.driver.child.pid!)].find((candidate) => {
    try {
      return comm(candidate) === name;
    } catch {
      return false;
    }
  });
  if (pid === undefined) throw new Error("the app's process was not found");
  return pid;
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;

/** Least-squares slope of y over x. */
function slope(points: readonly { x: number; y: number }[]): number {
  const n = points.length;
  if (n < 2) return Number.NaN;
  const mx = points.reduce((s, p) => s + p.x, 0) / n;
  const my = points.reduce((s, p) => s + p.y, 0) / n;
  const sxy = points.reduce((s, p) => s + (p.x - mx) * (p.y - my), 0);
  const sxx = points.reduce((s, p) => s + (p.x - mx) ** 2, 0);
  return sxy / sxx;
}

// --- the app ---------------------------------------------------------------

const codexAnswer = {
  turns: [],
  startHere: { headline: "Nothing urgent.", entries: [] },
  whatMoved: { entries: [] },
  cards: [],
};

async function startApp(binary: string, github: HttpsFakeGithub, dirs: AppDirs): Promise<RunningApp> {
  // BENCH_APP_ENV: a JSON object of variables for the app, to try an allocator or engine setting.
  const extra = JSON.parse(process.env.BENCH_APP_ENV ?? "{}") as Record<string, string>;
  // Older builds kept compositing under automation unless told otherwise: a comparison paints alike.
  return launchApp({
    binary,
    dirs,
    env: { KESTROVA_AUTOMATION_COMPOSITING: "off", ...extra, KESTROVA_TEST_TLS_CERT: github.certificate.certFile },
  });
}

/** What the page's query cache holds: its entries by family and the length of their keys. */
async function cacheCounts(app: RunningApp): Promise<unknown> {
  return app
    .run(
      `const { queryClient } = await test.queryClient();
       const queries = queryClient.getQueryCache().getAll();
       const families = {};
       for (const query of queries) families[query.queryKey[0]] = (families[query.queryKey[0]] ?? 0) + 1;
       return { queries: queries.length, keyChars: queries.reduce((n, q) => n + q.queryHash.length, 0),
                mutations: queryClient.getMutationCache().getAll().length, families };`,
    )
    .catch(() => "not offered by this build");
}

async function configure(app: RunningApp, github: HttpsFakeGithub, withAi: boolean): Promise<void> {
  await app.ready();
  await app.run(
    `const layer = await test.dataLayer();
     await layer.saveDesktopGithubSettings({ token: args[0], repositories: args[1], apiBaseUrl: args[2] });
     await layer.saveDesktopOnboardingState({ version: 1, completedAt: new Date().toISOString() });
     if (args[3]) await layer.saveDesktopAiSettings({ provider: "codex", enabled: true });
     localStorage.removeItem("lumbrel:github-review-query:v1");`,
    token,
    benchRepositories.join(", "),
    github.apiBaseUrl,
    withAi,
  );
}

/** Opens the board and waits for the sync at mount. */
async function openBoard(app: RunningApp): Promise<void> {
  await app.session.navigate("kestrova://app/");
  await app.ready();
  await waitForFirstSync(app, 900_000);
  await app.run(
    `const background = await test.backgroundAi();
     window.__aiRuns = 0;
     background.subscribeBackgroundAiProgress(() => {
       const kind = background.getBackgroundAiProgress().kind;
       if (kind === "idle" || kind === "error") window.__aiRuns += 1;
     });`,
  );
}

const syncButton = 'button[aria-label="Sync with GitHub now"]';

// Waits in the page (up to 15 s a call, as the script timeout allows) until
// the sync runs finished exceed args[0], the sync button is enabled and the
// background AI loop has ended more runs than args[1]. The same text every
// time: the page compiles it once.
const waitInPage = `const database = await (await test.database()).openDatabase();
const until = Date.now() + 15000;
for (;;) {
  const [{ n }] = await database.select("select count(*) as n from sync_runs where finished_at is not null");
  const button = document.querySelector('${syncButton}');
  const done = n > args[0] && button && !button.disabled && window.__aiRuns > args[1];
  if (done || Date.now() > until) return { done: !!done, runs: n, ai: window.__aiRuns };
  await new Promise((resolve) => setTimeout(resolve, 100));
}`;

async function waitForSync(app: RunningApp, runsBefore: number, aiBefore: number, what: string): Promise<number> {
  const deadline = Date.now() + 900_000;
  for (;;) {
    const state = await app.run<{ done: boolean; runs: number; ai: number }>(waitInPage, runsBefore, aiBefore);
    if (state.done) return state.runs;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}: ${JSON.stringify(state)}`);
  }
}

async function finishedRuns(app: RunningApp): Promise<number> {
  return (await app.run<{ runs: number }>(waitInPage, -1, -1)).runs;
}

/** One sync through the header's button, as a user starts it; with the AI loop, until its run has ended. */
async function syncNow(app: RunningApp, withAi: boolean): Promise<void> {
  const runsBefore = await finishedRuns(app);
  const aiBefore = withAi ? await app.session.execute<number>("return window.__aiRuns;") : -1;
  // A click on the button while it is disabled would start nothing.
  await waitForSync(app, runsBefore - 1, -1, "the sync button");
  await (await app.session.findElement(syncButton)).click();
  await waitForSync(app, runsBefore, aiBefore, "the sync");
}

/** Until the loop shows no work and no agent or helper of the app has run for two seconds. */
async function aiSettled(app: RunningApp, pid: number): Promise<void> {
  const deadline = Date.now() + 600_000;
  let quietSince = Date.now();
  for (;;) {
    const kind = await app.run<string>("return (await test.backgroundAi()).getBackgroundAiProgress().kind;");
    const helpers = descendants(pid).filter((p) => /^(node|sh|codex|git)$/.test(p.comm));
    if (kind !== "idle" && kind !== "error") quietSince = Date.now();
    if (helpers.length) quietSince = Date.now();
    if (Date.now() - quietSince >= 2000) return;
    if (Date.now() > deadline)
      throw new Error(`the background AI loop did not settle: ${kind}, ${helpers.length} helpers`);
    await sleep(250);
  }
}

let pushes = 0;

/** A push to `count` pull requests on the fake, in turn through all of them. */
function pushTo(fake: FakeGithub, count: number): void {
  const all: FakePullRequest[] = fake.repositories.flatMap((repository) => repository.pullRequests);
  const at = new Date().toISOString().replace(/\.\d+Z$/, "Z");
  for (let i = 0; i < count; i += 1) {
    const pull = all[(pushes * count + i) % all.length]!;
    const oid = fakeSha(`${pull.repository.fullName}#${pull.number}:push:${pushes}`);
    pull.headRefOid = oid;
    pull.commits.push({ oid, committedDate: at, messageHeadline: `Push ${pushes}`, authorLogin: null });
    pull.updatedAt = at;
  }
  pushes += 1;
}

interface SyncSeries {
  binary: string;
  ai: boolean;
  beforeFirstSync: Figures;
  afterFirstSync: Figures;
  bySync: { sync: number; pss: Figures; privateMiB: number; dirtyMiB: number; wallMs: number }[];
  idle: Figures;
  /** The family's private memory (familyPss's "private") at the same points. */
  privateBefore: Figures;
  privateIdle: Figures;
  /** Its private dirty memory (familyPss's "dirty") at the same points. */
  dirtyBefore: Figures;
  dirtyIdle: Figures;
  /** Processor seconds over the idle wait before the first sync and after the last one. */
  idleCpuBefore: { all: Figures; secondHalf: Figures };
  idleCpuAfter: { all: Figures; secondHalf: Figures };
  /** How long the background AI loop and its agent runs went on after the last sync. */
  aiSettleMs: number;
  slopeMiBPerSync: number;
  privateSlopeMiBPerSync: number;
  dirtySlopeMiBPerSync: number;
  idleOverBeforeMiB: number;
}

async function syncSeries(binary: string, withAi: boolean): Promise<SyncSeries> {
  const fake = new FakeGithub({ flavour: "enterprise", token, viewerLogin: "bob" });
  for (const repository of benchRepositories) fake.addRepository(repository);
  const github = await startHttpsFakeGithub(host, { fake, http2: true });
  const dirs = makeAppDirs();
  if (withAi) installFakeCodex(join(dirs.home, ".local", "bin")).script({ message: JSON.stringify(codexAnswer) });
  const app = await startApp(binary, github, dirs);
  let pid = 0;
  const holdings = async (label: string) => {
    note(`${label}, the query cache: ${JSON.stringify(await cacheCounts(app))}`);
    if (process.env.BENCH_SMAPS) note(`${label}, private dirty by mapping: ${JSON.stringify(familySmaps(pid))}`);
  };
  try {
    await configure(app, github, withAi);
    await openBoard(app);
    pid = appPid(app, binary);
    // The board with the token set and nothing stored yet.
    note(`${binary}: the board is open`);
    const idleCpuBefore = await idleFor(pid, IDLE_MS);
    const beforeFirstSync = familyPss(pid);
    const privateBefore = familyPss(pid, "private");
    const dirtyBefore = familyPss(pid, "dirty");
    note(
      `before the first sync: ${JSON.stringify(beforeFirstSync)}, private ${JSON.stringify(privateBefore)}, dirty ${JSON.stringify(dirtyBefore)}, processor seconds ${JSON.stringify(idleCpuBefore)}`,
    );
    await holdings("before the first sync");

    seedBenchGithub(fake);
    await syncNow(app, false);
    const afterFirstSync = familyPss(pid);
    note(`after the first sync: ${JSON.stringify(afterFirstSync)}`);
    await holdings("after the first sync");
    if (withAi) {
      const runsBefore = await finishedRuns(app);
      const aiBefore = await app.session.execute<number>("return window.__aiRuns;");
      await app.run("(await test.boardFilter()).setBoardFilter(args[0]);", boardFilter);
      await waitForSync(app, runsBefore, aiBefore, "the filter's sync and its background AI run");
    }

    const bySync: SyncSeries["bySync"] = [];
    for (let sync = 1; sync <= SYNCS; sync += 1) {
      pushTo(fake, PUSHED_PER_SYNC);
      const started = performance.now();
      await syncNow(app, withAi);
      const wallMs = Math.round(performance.now() - started);
      if (sync % 10 === 0 || sync === SYNCS) {
        bySync.push({
          sync,
          pss: familyPss(pid),
          privateMiB: familyPss(pid, "private").total!,
          dirtyMiB: familyPss(pid, "dirty").total!,
          wallMs,
        });
        console.log(
          `${withAi ? "ai" : "plain"} ${binary}: sync ${sync}, ${wallMs} ms, ${JSON.stringify(bySync.at(-1)!.pss)}`,
        );
        await holdings(`sync ${sync}`);
      }
    }
    // Fake requests are the benchmark's own memory, not the app's.
    fake.requests.length = 0;
    // The idle wait starts once the loop and its agent have finished.
    const settleStarted = performance.now();
    if (withAi) await aiSettled(app, pid);
    const aiSettleMs = Math.round(performance.now() - settleStarted);
    const idleCpuAfter = await idleFor(pid, IDLE_MS);
    const idle = familyPss(pid);
    const privateIdle = familyPss(pid, "private");
    const dirtyIdle = familyPss(pid, "dirty");
    note(
      `idle: ${JSON.stringify(idle)}, private ${JSON.stringify(privateIdle)}, dirty ${JSON.stringify(dirtyIdle)}, processor seconds ${JSON.stringify(idleCpuAfter)}`,
    );
    await holdings("idle");
    if (process.env.BENCH_PROBE) {
      // What a fresh page on the same store costs, and one without the board.
      note(
        `idle, DOM elements: ${await app.session.execute<number>("return document.getElementsByTagName('*').length;")}`,
      );
      for (const [label, url] of [
        ["reloaded board", "kestrova://app/"],
        ["settings", "kestrova://app/settings"],
      ]) {
        await app.session.navigate(url!);
        await app.ready();
        await sleep(IDLE_MS);
        note(`${label}: ${JSON.stringify(familyPss(pid))}`);
        await holdings(label!);
      }
    }
    const from = Math.min(20, Math.floor(SYNCS / 5));
    const fitted = bySync.filter((entry) => entry.sync >= from);
    return {
      binary,
      ai: withAi,
      beforeFirstSync,
      afterFirstSync,
      bySync,
      idle,
      privateBefore,
      privateIdle,
      dirtyBefore,
      dirtyIdle,
      idleCpuBefore,
      idleCpuAfter,
      aiSettleMs,
      slopeMiBPerSync: +slope(fitted.map((entry) => ({ x: entry.sync, y: entry.pss.total! }))).toFixed(3),
      privateSlopeMiBPerSync: +slope(fitted.map((entry) => ({ x: entry.sync, y: entry.privateMiB }))).toFixed(3),
      dirtySlopeMiBPerSync: +slope(fitted.map((entry) => ({ x: entry.sync, y: entry.dirtyMiB }))).toFixed(3),
      idleOverBeforeMiB: +(idle.total! - beforeFirstSync.total!).toFixed(1),
    };
  } finally {
    await app.stop();
    await github.close();
  }
}

// --- the board idle with 500 pull requests stored ---------------------------

/** PSS at the end of the idle wait, and the processor seconds over its second half. */
async function storedIdle(binary: string): Promise<{ pss: Figures; cpu: Figures }> {
  const fake = new FakeGithub({ flavour: "enterprise", token, viewerLogin: "bob" });
  for (const repository of benchRepositories) fake.addRepository(repository);
  seedBenchGithub(fake);
  for (const repository of fake.repositories) repository.pullRequests.splice(STORED / benchRepositories.length);
  const github = await startHttpsFakeGithub(host, { fake, http2: true });
  const dirs = makeAppDirs();
  try {
    const first = await startApp(binary, github, dirs);
    try {
      await configure(first, github, false);
      await openBoard(first);
    } finally {
      await first.stop({ keepDirs: true });
    }
    // A normal launch on that store, as a user starts the app (no automation,
    // no WebDriver): its sync at mount finds the scope fresh and asks nothing.
    const { KESTROVA_AUTOMATION: _automation, ...env } = appEnv(dirs);
    for (let attempt = 1; ; attempt += 1) {
      const app = startGroup(binary, [], env);
      try {
        await sleep(IDLE_MS / 2);
        const { all: cpu } = await idleFor(app.child.pid!, IDLE_MS / 2);
        // Another normal launch of the machine's would have taken this one over.
        if (app.child.exitCode === null) return { pss: familyPss(app.child.pid!), cpu };
      } finally {
        await app.stop();
      }
      if (attempt === 3) throw new Error(`the normal launch ended early: ${app.output()}`);
    }
  } finally {
    await github.close();
    rmSync(dirs.root, { recursive: true, force: true });
  }
}

async function bareIdle(): Promise<Figures> {
  if (!BARE || !existsSync(BARE)) throw new Error("BENCH_BARE_WEBKIT names no yardstick (bench/memory.sh builds it)");
  const bare = startGroup(BARE, [], process.env);
  try {
    await sleep(IDLE_MS);
    return familyPss(bare.child.pid!);
  } finally {
    await bare.stop();
  }
}

const benchStarted = Date.now();
const note = (text: string) => console.log(`[${Math.round((Date.now() - benchStarted) / 1000)} s] ${text}`);

it(`memory over ${SYNCS} syncs`, { timeout: 6 * 3_600_000 }, async () => {
  const binaries = BASELINE ? [BASELINE, appBinary] : [appBinary];
  const report: Record<string, unknown> = { syncs: SYNCS, idleMs: IDLE_MS, pushedPerSync: PUSHED_PER_SYNC };
  const series: SyncSeries[] = [];
  for (const withAi of [false, true]) {
    if (ONLY && ONLY !== (withAi ? "ai" : "plain")) continue;
    // Alternated, so both builds see the same machine load.
    for (const binary of binaries) series.push(await syncSeries(binary, withAi));
  }
  report.series = series.map((s) => ({
    binary: s.binary,
    backgroundAi: s.ai,
    slopeMiBPerSync: s.slopeMiBPerSync,
    beforeFirstSyncMiB: s.beforeFirstSync.total,
    afterFirstSyncMiB: s.afterFirstSync.total,
    idleAfterSyncsMiB: s.idle.total,
    idleOverBeforeMiB: s.idleOverBeforeMiB,
    privateSlopeMiBPerSync: s.privateSlopeMiBPerSync,
    privateBeforeFirstSyncMiB: s.privateBefore.total,
    privateIdleAfterSyncsMiB: s.privateIdle.total,
    privateIdleOverBeforeMiB: +(s.privateIdle.total! - s.privateBefore.total!).toFixed(1),
    dirtySlopeMiBPerSync: s.dirtySlopeMiBPerSync,
    dirtyBeforeFirstSyncMiB: s.dirtyBefore.total,
    dirtyIdleAfterSyncsMiB: s.dirtyIdle.total,
    dirtyIdleOverBeforeMiB: +(s.dirtyIdle.total! - s.dirtyBefore.total!).toFixed(1),
    idleCpuSecondsBefore: s.idleCpuBefore,
    idleCpuSecondsAfter: s.idleCpuAfter,
    aiSettleMs: s.aiSettleMs,
    detail: {
      beforeFirstSync: s.beforeFirstSync,
      afterFirstSync: s.afterFirstSync,
      idle: s.idle,
      privateBefore: s.privateBefore,
      privateIdle: s.privateIdle,
      dirtyBefore: s.dirtyBefore,
      dirtyIdle: s.dirtyIdle,
      bySync: s.bySync,
    },
  }));
  if (!ONLY || ONLY === "stored") {
    const bare: number[] = [];
    const stored: Record<string, number[]> = Object.fromEntries(binaries.map((binary) => [binary, []]));
    const storedCpu: Record<string, number[]> = Object.fromEntries(binaries.map((binary) => [binary, []]));
    for (let run = 0; run < STORED_RUNS; run += 1) {
      bare.push((await bareIdle()).total!);
      for (const binary of binaries) {
        const { pss, cpu } = await storedIdle(binary);
        note(`stored, ${binary}: ${JSON.stringify(pss)}, processor seconds ${JSON.stringify(cpu)}`);
        stored[binary]!.push(pss.total!);
        storedCpu[binary]!.push(cpu.app!);
      }
    }
    const bareMiB = median(bare);
    report.bareWebKitIdleMiB = { median: bareMiB, all: bare };
    report.stored500IdleMiB = Object.fromEntries(
      binaries.map((binary) => [
        binary,
        {
          median: median(stored[binary]!),
          all: stored[binary],
          overBare: +(median(stored[binary]!) / bareMiB).toFixed(2),
          idleCpuSeconds: { over: IDLE_MS / 2000, median: median(storedCpu[binary]!), all: storedCpu[binary] },
        },
      ]),
    );
  }
  console.log(JSON.stringify(report, null, 1));
});
