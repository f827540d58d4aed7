// On-demand: what the page's frame costs. A normal launch (no automation, no
// WebDriver) from exec to the host's "window main loaded its page" line, the
// sizes of the entry and data-layer chunks, and the memory (PSS) of all of the
// app's processes idle on the root layout with 500 pull requests stored.
//   xvfb-run -a npx vitest run --config bench/vitest.config.ts frame
import { mkdirSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { join } from "node:path";
import { brotliCompressSync, gzipSync } from "node:zlib";
import { it } from "vitest";
import { appBinary, appEnv, buildDir, launchApp, makeAppDirs } from "../e2e/harness/app";
import { startGroup, waitFor } from "../e2e/harness/processes";
import { openTestDatabase } from "../web/store/testing/node-database";
import { fillStore, median } from "./turn-data";

const RUNS = Number(process.env.KESTROVA_BENCH_RUNS ?? 5);
const IDLE_MS = Number(process.env.KESTROVA_BENCH_IDLE_MS ?? 5000);
const STORED = 500;
// Another build to compare with, launched in turn with this one (same machine load).
const BASELINE = process.env.KESTROVA_BENCH_BASELINE_BINARY;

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

function processMemory(root: number): Record<string, number> {
  const byKind: Record<string, number> = {};
  for (const pid of [root, ...childrenOf(root)]) {
    try {
      const comm = readFileSync(`/proc/${pid}/comm`, "utf8").trim();
      const pss = Number(/^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"))?.[1] ?? 0);
      byKind[comm] = (byKind[comm] ?? 0) + pss / 1024;
    } catch {
      // gone meanwhile
    }
  }
  return byKind;
}

function chunkSizes() {
  const assets = join(buildDir, "dist", "assets");
  const sizes: Record<string, { file: string; bytes: number; gzip: number; brotli: number }> = {};
  for (const file of readdirSync(assets).filter((name) => /\.(js|css)$/.test(name))) {
    const bytes = readFileSync(join(assets, file));
    const kind = file.replace(/-[A-Za-z0-9_-]{8}\.(js|css)$/, ".$1");
    sizes[kind] = {
      file,
      bytes: statSync(join(assets, file)).size,
      gzip: gzipSync(bytes, { level: 9 }).length,
      brotli: brotliCompressSync(bytes).length,
    };
  }
  return sizes;
}

interface Launch {
  loadedMs: number;
  hostMs: number;
  memory?: Record<string, number>;
}

// A normal launch is a single instance per user: another normal-mode app of the
// machine takes it over, and that launch is tried again.
async function launchOnce(withStore: boolean, binary = appBinary): Promise<Launch> {
  for (let attempt = 1; ; attempt++) {
    try {
      return await launchAttempt(withStore, binary);
    } catch (error) {
      if (attempt === 3) throw error;
    }
  }
}

async function launchAttempt(withStore: boolean, binary: string): Promise<Launch> {
  const dirs = makeAppDirs();
  if (withStore) {
    mkdirSync(dirs.appData, { recursive: true });
    const database = await openTestDatabase(join(dirs.appData, "lumbrel.sqlite"));
    await fillStore(database, STORED);
    database.close();
  }
  const { KESTROVA_AUTOMATION: _automation, ...env } = appEnv(dirs);
  const started = performance.now();
  const app = startGroup(binary, [], env);
  try {
    const line = await waitFor(
      async () => /window main loaded its page (\d+) ms after start/.exec(app.output()) ?? undefined,
      "the page",
      15000,
    );
    const loadedMs = performance.now() - started;
    let memory: Record<string, number> | undefined;
    if (withStore) {
      await new Promise((resolve) => setTimeout(resolve, IDLE_MS));
      memory = processMemory(app.child.pid!);
    }
    return { loadedMs, hostMs: Number(line[1]), memory };
  } finally {
    await app.stop();
    rmSync(dirs.root, { recursive: true, force: true });
  }
}

// A WebDriver launch: the page's first contentful paint after its navigation
// start (the session's own cost and the process start-up left out).
async function paintAfterNavigation(binary: string): Promise<number> {
  const app = await launchApp({ binary });
  try {
    await app.ready();
    return await app.session.executeAsync<number>(
      `const done = arguments[0];
       const pick = () => {
         const paint = performance.getEntriesByType('paint').find((entry) => entry.name === 'first-contentful-paint');
         paint ? done(paint.startTime) : setTimeout(pick, 50);
       };
       pick();`,
    );
  } finally {
    await app.stop();
  }
}

it("the frame's start-up, chunks and idle memory", async () => {
  const paints: number[] = [];
  const baselinePaints: number[] = [];
  for (let run = 0; run < RUNS; run++) {
    paints.push(await paintAfterNavigation(appBinary));
    if (BASELINE) baselinePaints.push(await paintAfterNavigation(BASELINE));
  }
  const empty: Launch[] = [];
  const stored: Launch[] = [];
  const baseline: Launch[] = [];
  for (let run = 0; run < RUNS; run++) {
    empty.push(await launchOnce(false));
    if (BASELINE) baseline.push(await launchOnce(false, BASELINE));
    stored.push(await launchOnce(true));
  }
  const memoryKinds = [...new Set(stored.flatMap((launch) => Object.keys(launch.memory ?? {})))];
  const report = {
    binary: appBinary,
    runs: RUNS,
    normalLaunchLoadedMs: {
      spawnToLogLine: Math.round(median(empty.map((l) => l.loadedMs))),
      hostReported: Math.round(median(empty.map((l) => l.hostMs))),
      all: empty.map((l) => Math.round(l.loadedMs)),
    },
    webDriverFirstContentfulPaintAfterNavigationMs: {
      median: Math.round(median(paints)),
      all: paints.map(Math.round),
      ...(BASELINE
        ? { baselineMedian: Math.round(median(baselinePaints)), baselineAll: baselinePaints.map(Math.round) }
        : {}),
    },
    ...(BASELINE
      ? {
          baselineLoadedMs: {
            binary: BASELINE,
            spawnToLogLine: Math.round(median(baseline.map((l) => l.loadedMs))),
            hostReported: Math.round(median(baseline.map((l) => l.hostMs))),
            all: baseline.map((l) => Math.round(l.loadedMs)),
          },
        }
      : {}),
    chunks: chunkSizes(),
    idleWith500PullRequestsPssMiB: {
      total: +median(stored.map((l) => Object.values(l.memory!).reduce((a, b) => a + b, 0))).toFixed(1),
      ...Object.fromEntries(
        memoryKinds.map((kind) => [kind, +median(stored.map((l) => l.memory![kind] ?? 0)).toFixed(1)]),
      ),
    },
  };
  console.log(JSON.stringify(report, null, 2));
});
