// On-demand: start-up time from exec to the first paint, and the memory (PSS)
// of every process of the app (UI, web, network) once it idles.
//   ./bench/startup.sh            (builds nothing; uses build/kestrova)
import { readdirSync, readFileSync } from "node:fs";
import { it } from "vitest";
import { appBinary, launchApp } from "../e2e/harness/app";

const RUNS = Number(process.env.KESTROVA_BENCH_RUNS ?? 5);
const IDLE_MS = Number(process.env.KESTROVA_BENCH_IDLE_MS ?? 3000);

interface Proc {
  pid: number;
  ppid: number;
  comm: string;
  startTicks: number;
}

function processes(): Proc[] {
  const out: Proc[] = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const close = stat.lastIndexOf(")");
      const comm = stat.slice(stat.indexOf("(") + 1, close);
      const fields = stat.slice(close + 2).split(" ");
      out.push({ pid: Number(name), ppid: Number(fields[1]), comm, startTicks: Number(fields[19]) });
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

function descendants(root: number, all: Proc[]): Proc[] {
  const found: Proc[] = [];
  const queue = [root];
  while (queue.length) {
    const parent = queue.shift()!;
    for (const p of all) {
      if (p.ppid === parent) {
        found.push(p);
        queue.push(p.pid);
      }
    }
  }
  return found;
}

function pssKiB(pid: number): number {
  const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
  const match = /^Pss:\s+(\d+) kB/m.exec(rollup);
  return match ? Number(match[1]) : 0;
}

// Epoch milliseconds of a process's exec, from its start in clock ticks since boot.
function execEpochMs(p: Proc): number {
  const uptimeS = Number(readFileSync("/proc/uptime", "utf8").split(" ")[0]);
  const bootEpochMs = Date.now() - uptimeS * 1000;
  return bootEpochMs + (p.startTicks * 1000) / 100;
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;

it("start-up and memory", async () => {
  const paints: number[] = [];
  const navigations: number[] = [];
  const memory: Record<string, number>[] = [];
  for (let run = 0; run < RUNS; run++) {
    const app = await launchApp();
    try {
      await app.ready();
      const all = processes();
      const ui = descendants(app.driver.child.pid!, all).find((p) => p.comm === "kestrova");
      if (!ui) throw new Error("the app's process was not found");
      const origin = await app.session.execute<number>("return performance.timeOrigin;");
      navigations.push(origin - execEpochMs(ui));
      const paint = await app.session.executeAsync<number>(
        `const done = arguments[0];
         const pick = () => {
           const e = performance.getEntriesByType('paint');
           const fcp = e.find((x) => x.name === 'first-contentful-paint') ?? e.find((x) => x.name === 'first-paint');
           if (fcp) return done(performance.timeOrigin + fcp.startTime);
           requestAnimationFrame(() => requestAnimationFrame(() => done(performance.timeOrigin + performance.now())));
         };
         document.readyState === 'complete' ? pick() : addEventListener('load', pick);`,
      );
      paints.push(paint - execEpochMs(ui));
      await new Promise((r) => setTimeout(r, IDLE_MS));
      const family = [ui, ...descendants(ui.pid, processes())];
      const byKind: Record<string, number> = {};
      for (const p of family) byKind[p.comm] = (byKind[p.comm] ?? 0) + pssKiB(p.pid);
      memory.push(byKind);
    } finally {
      await app.stop();
    }
  }
  const kinds = [...new Set(memory.flatMap((m) => Object.keys(m)))];
  const pss = Object.fromEntries(kinds.map((k) => [k, median(memory.map((m) => m[k] ?? 0))]));
  const total = median(memory.map((m) => Object.values(m).reduce((a, b) => a + b, 0)));
  const report = {
    binary: appBinary,
    runs: RUNS,
    // exec -> the page's navigation start, and exec -> its first (contentful) paint
    navigationStartMs: { median: Math.round(median(navigations)), all: navigations.map(Math.round) },
    firstPaintMs: { median: Math.round(median(paints)), all: paints.map(Math.round) },
    pssMiB: {
      total: +(total / 1024).toFixed(1),
      ...Object.fromEntries(kinds.map((k) => [k, +(pss[k]! / 1024).toFixed(1)])),
    },
  };
  console.log(JSON.stringify(report, null, 2));
});
