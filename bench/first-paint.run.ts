// On demand, after a build, under a display:
//   xvfb-run -a npx vitest run --config bench/vitest.config.ts first-paint
// Exec to first contentful paint of the app (a WebDriver launch, as the
// startup benchmark does) beside the floor: bench/floor.c, a bare WebKitGTK
// window that loads a one-word page through a custom scheme, compiled here
// with pkg-config. Launches alternate (app, baseline, floor) so every kind
// meets the same machine load. Also the script bytes the start page makes the
// web view evaluate before the first render (the entry with every chunk it
// imports statically), per build.
// KESTROVA_BENCH_RUNS (default 7); KESTROVA_BENCH_BASELINE_BINARY names
// another build (its dist/ beside it) to alternate with.
// Under Xvfb the web view's GL is Mesa's llvmpipe, which compiles every shader
// with LLVM the first time (over half a second of the compositor's first
// frames) and keeps it in a shader cache under the cache home. Every kind gets
// the same cache state: "warm" (default; one cache folder per kind, filled by
// a launch that is not counted, as on a user's machine after the first start)
// or "cold" (KESTROVA_BENCH_SHADER_CACHE=cold: an empty folder per launch, as
// the app's own fresh folders give it). Left alone, the floor would use the
// machine's warm cache in the home folder while every app launch starts cold.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { afterAll, it } from "vitest";
import { appBinary, appEnv, launchApp, makeAppDirs, repoRoot } from "../e2e/harness/app";
import { startGroup, waitFor } from "../e2e/harness/processes";
import { descendants, median, processes, startEpochMs } from "./proc";

const RUNS = Number(process.env.KESTROVA_BENCH_RUNS ?? 7);
const BASELINE = process.env.KESTROVA_BENCH_BASELINE_BINARY;
const work = mkdtempSync(join(tmpdir(), "kestrova-floor-"));
const SHADER_CACHE = process.env.KESTROVA_BENCH_SHADER_CACHE === "cold" ? "cold" : "warm";
/** The shader cache folder of one launch of a kind. */
function shaderCache(kind: string): string {
  return SHADER_CACHE === "warm" ? join(work, `shaders-${kind}`) : mkdtempSync(join(work, `shaders-${kind}-`));
}
afterAll(() => rmSync(work, { recursive: true, force: true }));

function compileFloor(): string {
  const binary = join(work, "floor");
  const flags = execFileSync("pkg-config", ["--cflags", "--libs", "webkit2gtk-4.1"], { encoding: "utf8" }).trim();
  execFileSync("sh", ["-c", `cc -O2 -o '${binary}' '${join(repoRoot, "bench", "floor.c")}' ${flags}`]);
  return binary;
}

interface Paint {
  /** exec of the process to its first contentful paint */
  execMs: number;
  /** the page's navigation start to its first contentful paint */
  navigationMs: number;
}

async function floorPaint(binary: string, shaders: string): Promise<Paint> {
  const child = spawn(binary, [], {
    stdio: ["ignore", "pipe", "ignore"],
    env: { ...process.env, MESA_SHADER_CACHE_DIR: shaders },
  });
  const self = processes().find((p) => p.pid === child.pid);
  if (!self) throw new Error("the floor program ended at once");
  let output = "";
  child.stdout.on("data", (data: Buffer) => (output += data.toString()));
  await new Promise((resolve) => child.on("exit", resolve));
  const match = /first-contentful-paint ([\d.]+)/.exec(output);
  if (!match) throw new Error(`the floor program printed no paint: ${output}`);
  const paintEpoch = Number(match[1]);
  return { execMs: paintEpoch - startEpochMs(self), navigationMs: Number.NaN };
}

async function appPaint(binary: string, shaders: string): Promise<Paint> {
  const app = await launchApp({ binary, env: { MESA_SHADER_CACHE_DIR: shaders } });
  try {
    await app.ready();
    const ui = descendants(app.driver.child.pid!).find((p) => p.comm === "kestrova");
    if (!ui) throw new Error("the app's process was not found");
    const paint = await app.session.executeAsync<{ epoch: number; start: number }>(
      `const done = arguments[0];
       const look = () => {
         const paint = performance.getEntriesByName('first-contentful-paint')[0];
         paint ? done({ epoch: performance.timeOrigin + paint.startTime, start: paint.startTime }) : setTimeout(look, 20);
       };
       look();`,
    );
    return { execMs: paint.epoch - startEpochMs(ui), navigationMs: paint.start };
  } finally {
    await app.stop();
  }
}

/**
 * A normal launch, as users start the app (no automation, no WebDriver): the
 * page's own log record of its first contentful paint (epoch milliseconds)
 * less the process's exec. A build without that record gives NaN for it and
 * the exec to the host's "loaded its page" line instead.
 */
async function normalPaint(binary: string, shaders: string): Promise<Paint & { loadedMs: number }> {
  // A normal launch is a single instance per user: another normal-mode app of
  // the machine may take it over, and that launch is tried again.
  for (let attempt = 1; ; attempt++) {
    try {
      return await normalPaintOnce(binary, shaders);
    } catch (error) {
      if (attempt === 3) throw error;
    }
  }
}

async function normalPaintOnce(binary: string, shaders: string): Promise<Paint & { loadedMs: number }> {
  const dirs = makeAppDirs();
  const { KESTROVA_AUTOMATION: _automation, ...env } = appEnv(dirs, { MESA_SHADER_CACHE_DIR: shaders });
  const app = startGroup(binary, [], env);
  try {
    const self = processes().find((p) => p.pid === app.child.pid);
    if (!self) throw new Error("the app ended at once");
    const started = startEpochMs(self);
    const loaded = await waitFor(
      async () => /window main loaded its page (\d+) ms after start/.exec(app.output()) ?? undefined,
      "the page's load",
      15000,
    );
    const loadedMs = Number(loaded[1]);
    const record = /first contentful paint ([\d.]+) ms after navigation start, at ([\d.]+) ms since the epoch/;
    const paint = await waitFor(async () => record.exec(app.output()) ?? undefined, "the paint record", 3000).catch(
      () => undefined,
    );
    if (!paint) return { execMs: Number.NaN, navigationMs: Number.NaN, loadedMs };
    return { execMs: Number(paint[2]) - started, navigationMs: Number(paint[1]), loadedMs };
  } finally {
    await app.stop();
    rmSync(dirs.root, { recursive: true, force: true });
  }
}

/**
 * The entry script and the chunks it imports statically (what the start page
 * preloads), with their sizes. An entry that paints the page's own markup
 * first and then imports the app counts that import's chunks too.
 */
function firstRenderScripts(dist: string): { files: Record<string, number>; bytes: number } {
  const html = readFileSync(join(dist, "index.html"), "utf8");
  const entries = [...html.matchAll(/<script[^>]*src="([^"]+)"/g)].map((m) => m[1]!.replace(/^\//, ""));
  const queue = [
    ...entries,
    ...[...html.matchAll(/rel="modulepreload"[^>]*href="([^"]+)"/g)].map((m) => m[1]!.replace(/^\//, "")),
  ];
  for (const entry of entries) {
    const source = readFileSync(join(dist, entry), "utf8");
    for (const m of source.matchAll(/\bimport\(\s*[`"']\.\/([^`"']+\.js)[`"']\s*\)/g))
      queue.push(join(dirname(entry), m[1]!));
  }
  const files: Record<string, number> = {};
  for (let next = queue.pop(); next !== undefined; next = queue.pop()) {
    if (next in files) continue;
    const file = join(dist, next);
    files[next] = statSync(file).size;
    const source = readFileSync(file, "utf8");
    // Static imports only: `import … from "./x.js"` and `import "./x.js"`, never `import("./x.js")`.
    for (const m of source.matchAll(/(?:\bfrom|\bimport)\s*"\.\/([^"]+\.js)"/g)) queue.push(join(dirname(next), m[1]!));
  }
  return { files, bytes: Object.values(files).reduce((a, b) => a + b, 0) };
}

const summary = (paints: Paint[]) => ({
  execToPaintMs: paints.every((p) => Number.isNaN(p.execMs))
    ? "unavailable"
    : { median: Math.round(median(paints.map((p) => p.execMs))), all: paints.map((p) => Math.round(p.execMs)) },
  ...(paints.every((p) => Number.isNaN(p.navigationMs))
    ? {}
    : { navigationToPaintMs: { median: Math.round(median(paints.map((p) => p.navigationMs))) } }),
});

it("first contentful paint of the app beside the floor program's", async () => {
  const floor = compileFloor();
  const builds: Record<string, string> = { app: appBinary, ...(BASELINE ? { baseline: BASELINE } : {}) };
  const automation: Record<string, Paint[]> = Object.fromEntries(Object.keys(builds).map((kind) => [kind, []]));
  const normal: Record<string, (Paint & { loadedMs: number })[]> = Object.fromEntries(
    Object.keys(builds).map((kind) => [kind, []]),
  );
  const floorPaints: Paint[] = [];
  if (SHADER_CACHE === "warm") {
    for (const [kind, binary] of Object.entries(builds)) await appPaint(binary, shaderCache(kind));
    await floorPaint(floor, shaderCache("floor"));
  }
  for (let run = 0; run < RUNS; run++) {
    for (const [kind, binary] of Object.entries(builds))
      automation[kind]!.push(await appPaint(binary, shaderCache(kind)));
    floorPaints.push(await floorPaint(floor, shaderCache("floor")));
    for (const [kind, binary] of Object.entries(builds))
      normal[kind]!.push(await normalPaint(binary, shaderCache(kind)));
  }
  const floorMedian = median(floorPaints.map((p) => p.execMs));
  const ratio = (paints: Paint[]) =>
    paints.every((p) => Number.isNaN(p.execMs))
      ? "unavailable"
      : +(median(paints.map((p) => p.execMs)) / floorMedian).toFixed(2);
  const report = {
    runs: RUNS,
    shaderCache: SHADER_CACHE,
    floor: summary(floorPaints),
    // As users launch it: no automation, no WebDriver; the page's own paint record.
    normalLaunch: Object.fromEntries(
      Object.entries(normal).map(([kind, paints]) => [
        kind,
        {
          ...summary(paints),
          ratioToFloor: ratio(paints),
          hostLoadedItsPageMs: Math.round(median(paints.map((p) => p.loadedMs))),
        },
      ]),
    ),
    // Through WebKitWebDriver (the e2e harness's launch): the session and the handshake included.
    webDriverLaunch: Object.fromEntries(
      Object.entries(automation).map(([kind, paints]) => [kind, { ...summary(paints), ratioToFloor: ratio(paints) }]),
    ),
    scriptBytesBeforeFirstRender: Object.fromEntries(
      Object.entries(builds)
        .filter(([, binary]) => existsSync(join(dirname(binary), "dist", "index.html")))
        .map(([kind, binary]) => [kind, firstRenderScripts(join(dirname(binary), "dist"))]),
    ),
  };
  console.log(JSON.stringify(report, null, 2));
});
