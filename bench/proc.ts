// The benchmarks' view of processes: the app's family under /proc, when a
// process was started, and the processor time it has used.
import { readdirSync, readFileSync } from "node:fs";

export interface Proc {
  pid: number;
  ppid: number;
  comm: string;
  startTicks: number;
  /** User and system time so far, in clock ticks. */
  cpuTicks: number;
  /** The same of its children that have ended and been waited for. */
  endedChildTicks: number;
}

// Linux's USER_HZ, the unit of /proc/<pid>/stat's times.
const TICKS_PER_SECOND = 100;

export function processes(): Proc[] {
  const out: Proc[] = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const close = stat.lastIndexOf(")");
      const comm = stat.slice(stat.indexOf("(") + 1, close);
      const fields = stat.slice(close + 2).split(" ");
      out.push({
        pid: Number(name),
        ppid: Number(fields[1]),
        comm,
        startTicks: Number(fields[19]),
        cpuTicks: Number(fields[11]) + Number(fields[12]),
        endedChildTicks: Number(fields[13]) + Number(fields[14]),
      });
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

export function descendants(root: number, all: Proc[] = processes()): Proc[] {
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

/** Epoch milliseconds of a process's start, from its start in clock ticks since boot (10 ms steps). */
export function startEpochMs(p: Proc): number {
  const uptimeS = Number(readFileSync("/proc/uptime", "utf8").split(" ")[0]);
  const bootEpochMs = Date.now() - uptimeS * 1000;
  return bootEpochMs + (p.startTicks * 1000) / TICKS_PER_SECOND;
}

export const ticksToSeconds = (ticks: number) => ticks / TICKS_PER_SECOND;

export const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;
