// Installs the fake Codex agent (fake-codex.mjs, whose top comment says how to
// script it) as an executable "codex" in a folder, and reads back what each
// run was given. Used by Node tests (through a process executor) and by the
// end-to-end tests (in the app's search path).
import { chmodSync, copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

export interface FakeCodexAnswer {
  message?: string;
  messages?: string[];
  events?: (Record<string, unknown> | string)[];
  stdout?: string;
  stderr?: string;
  exitCode?: number;
  signal?: NodeJS.Signals;
  hang?: boolean;
  echo?: boolean;
  reconnects?: number;
  unfinished?: boolean;
}

export interface FakeCodexRun {
  args: string[];
  cwd: string;
  env: Record<string, string>;
  stdin: string;
  pid: number;
  childPid?: number;
}

export interface FakeCodex {
  /** The folder that holds the executable "codex". */
  readonly dir: string;
  readonly program: string;
  /** What the next runs answer: the first takes answers[0], and so on; the last one again once they run out. */
  script(...answers: FakeCodexAnswer[]): void;
  /** The runs so far, in order. */
  runs(): FakeCodexRun[];
}

function claimedRuns(runsDir: string): number {
  return existsSync(runsDir) ? readdirSync(runsDir).filter((name) => name.endsWith(".lock")).length : 0;
}

const source = resolve(fileURLToPath(new URL("./fake-codex.mjs", import.meta.url)));

export function installFakeCodex(dir: string): FakeCodex {
  mkdirSync(dir, { recursive: true });
  copyFileSync(source, join(dir, "fake-codex.mjs"));
  const program = join(dir, "codex");
  // exec: the agent's own process is node, in the group the host made.
  writeFileSync(program, `#!/bin/sh\nexec '${process.execPath}' '${join(dir, "fake-codex.mjs")}' "$@"\n`);
  chmodSync(program, 0o755);
  const runsDir = join(dir, "runs");
  const fake: FakeCodex = {
    dir,
    program,
    script: (...answers) =>
      writeFileSync(join(dir, "fake-codex.json"), JSON.stringify({ answers, firstRun: claimedRuns(runsDir) })),
    runs: () => {
      if (!existsSync(runsDir)) return [];
      return readdirSync(runsDir)
        .filter((name) => /^\d+\.json$/.test(name))
        .sort((a, b) => parseInt(a, 10) - parseInt(b, 10))
        .map((name) => JSON.parse(readFileSync(join(runsDir, name), "utf8")) as FakeCodexRun);
    },
  };
  fake.script({ message: "{}" });
  return fake;
}

/** Whether a process lives (a zombie, ended but not yet reaped, does not count). */
export function isProcessRunning(pid: number): boolean {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2, stat.lastIndexOf(")") + 3) !== "Z";
  } catch {
    return false;
  }
}

/** Waits up to `ms` for every one of these processes to end; answers the ones still running. */
export async function processesStillRunning(pids: number[], ms = 5000): Promise<number[]> {
  const deadline = Date.now() + ms;
  for (;;) {
    const running = pids.filter(isProcessRunning);
    if (running.length === 0 || Date.now() > deadline) return running;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

/** The agent's answer as the real one prints it, for tests that build stdout by hand. */
export function agentMessageLine(text: string): string {
  return JSON.stringify({ type: "item.completed", item: { id: "item_0", type: "agent_message", text } });
}
