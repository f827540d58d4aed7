// The host's child-process plugin in Node tests: the program found on the
// caller's PATH, never through a shell, the environment set on top of this
// process's, standard input written while the output is read, and at the time
// limit the child's whole process group ended and a sentence answered, as the
// host does. Its progress and cancel answer for the run of a request id, as
// the host's process:progress and process:cancel do.
import { spawn } from "node:child_process";
import { accessSync, constants, existsSync } from "node:fs";
import { constants as osConstants } from "node:os";
import { join } from "node:path";
import type { ProcessAnswer, ProcessExecutor } from "../runner";

function findProgram(program: string, searchPath: string): string | undefined {
  for (const folder of searchPath.split(":")) {
    if (!folder.startsWith("/")) continue;
    const candidate = join(folder, program);
    try {
      accessSync(candidate, constants.X_OK);
      return candidate;
    } catch {
      // not here
    }
  }
  return undefined;
}

export interface NodeProcessHost {
  readonly execute: ProcessExecutor;
  readonly progress: (requestId: string) => Promise<string | null>;
  readonly cancel: (requestId: string) => Promise<boolean>;
  /** Standard output of the latest run so far, also when it was stopped. */
  written(): string;
}

export function nodeProcessExecutor(): ProcessExecutor {
  return nodeProcessHost().execute;
}

export function nodeProcessHost(): NodeProcessHost {
  const running = new Map<string, { stdout: () => string; stop: () => void }>();
  let latest = "";
  const execute: ProcessExecutor = (request) =>
    new Promise<ProcessAnswer>((resolve, reject) => {
      const env = { ...process.env, ...request.env };
      const path = findProgram(request.program, env.PATH ?? "");
      if (path === undefined) {
        reject(
          new Error(
            `Cannot run ${request.program}: no program "${request.program}" was found on the search path (command not found).`,
          ),
        );
        return;
      }
      if (request.cwd !== undefined && !existsSync(request.cwd)) {
        reject(new Error(`The working directory ${request.cwd} for ${request.program} does not exist.`));
        return;
      }
      const child = spawn(path, [...request.args], { cwd: request.cwd, env, detached: true, stdio: "pipe" });
      let stdout = "";
      let stderr = "";
      let timedOut = false;
      let cancelled = false;
      const kill = () => {
        try {
          process.kill(-(child.pid ?? 0), "SIGKILL");
        } catch {
          // already gone
        }
      };
      if (request.requestId !== undefined) {
        running.set(request.requestId, {
          stdout: () => stdout,
          stop: () => {
            cancelled = true;
            kill();
          },
        });
      }
      child.stdout.setEncoding("utf8").on("data", (chunk: string) => {
        stdout += chunk;
        latest = stdout;
      });
      child.stderr.setEncoding("utf8").on("data", (chunk: string) => (stderr += chunk));
      child.stdin.on("error", () => undefined);
      child.stdin.end(request.stdin ?? "");
      const timer =
        request.timeoutMs === undefined
          ? undefined
          : setTimeout(() => {
              timedOut = true;
              kill();
            }, request.timeoutMs);
      child.on("error", (error) => {
        clearTimeout(timer);
        reject(new Error(String(error)));
      });
      child.on("close", (code, signal) => {
        clearTimeout(timer);
        if (request.requestId !== undefined) running.delete(request.requestId);
        if (cancelled) {
          reject(new Error(`${request.program} was cancelled.`));
          return;
        }
        if (timedOut) {
          reject(new Error(`${request.program} did not finish within ${request.timeoutMs} ms and was stopped.`));
          return;
        }
        resolve({ code, signal: signal === null ? null : (osConstants.signals[signal] ?? null), stdout, stderr });
      });
    });
  return {
    execute,
    async progress(requestId) {
      const run = running.get(requestId);
      if (run === undefined) return null;
      const text = run.stdout();
      const end = text.lastIndexOf("\n");
      return end < 0 ? "" : text.slice(text.lastIndexOf("\n", end - 1) + 1, end);
    },
    async cancel(requestId) {
      const run = running.get(requestId);
      run?.stop();
      return run !== undefined;
    },
    written: () => latest,
  };
}
