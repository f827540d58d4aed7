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
import { appBinary, launchApp, repoRoot } from "../e2e/harness/app";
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

/** The entry script and the chunks it imports statically (what the start page preloads), with their sizes. */
function firstRenderScripts(dist: string): { files: Record<string, number>; bytes: number } {
  const html = readFileSync(join(dist, "index.html"), "utf8");
  const queue = [
    ...[...html.matchAll(/<script[^>]*src="([^"]+)"/g)].map((m) => m[1]!),
    ...[...html.matchAll(/rel="modulepreload"[^>]*href="([^"]+)"/g)].map((m) => m[1]!),
  ].map((path) => path.replace(/^\//, ""));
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
  execToPaintMs: {
    median: Math.round(median(paints.map((p) => p.execMs))),
    all: paints.map((p) => Math.round(p.execMs)),
  },
  ...(paints.every((p) => Number.isNaN(p.navigationMs))
    ? {}
    : { navigationToPaintMs: { median: Math.round(median(paints.map((p) => p.navigationMs))) } }),
});

it("first contentful paint of the app beside the floor program's", async () => {
  const floor = compileFloor();
  const kinds: Record<string, Paint[]> = { app: [], floor: [], ...(BASELINE ? { baseline: [] } : {}) };
  if (SHADER_CACHE === "warm") {
    await appPaint(appBinary, shaderCache("app"));
    if (BASELINE) await appPaint(BASELINE, shaderCache("baseline"));
    await floorPaint(floor, shaderCache("floor"));
  }
  for (let run = 0; run < RUNS; run++) {
    kinds.app!.push(await appPaint(appBinary, shaderCache("app")));
    if (BASELINE) kinds.baseline!.push(await appPaint(BASELINE, shaderCache("baseline")));
    kinds.floor!.push(await floorPaint(floor, shaderCache("floor")));
  }
  const floorMedian = median(kinds.floor!.map((p) => p.execMs));
  const builds = { app: appBinary, ...(BASELINE ? { baseline: BASELINE } : {}) };
  const report = {
    runs: RUNS,
    shaderCache: SHADER_CACHE,
    ...Object.fromEntries(
      Object.entries(kinds).map(([kind, paints]) => [
        kind,
        {
          ...summary(paints),
          ...(kind === "floor"
            ? {}
            : { ratioToFloor: +(median(paints.map((p) => p.execMs)) / floorMedian).toFixed(2) }),
        },
      ]),
    ),
    scriptBytesBeforeFirstRender: Object.fromEntries(
      Object.entries(builds)
        .filter(([, binary]) => existsSync(join(dirname(binary), "dist", "index.html")))
        .map(([kind, binary]) => [kind, firstRenderScripts(join(dirname(binary), "dist"))]),
    ),
  };
  console.log(JSON.stringify(report, null, 2));
});
