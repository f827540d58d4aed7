// Real git for the review tests: an "origin" bare repository per test in a
// temporary folder, reached from the GitHub address through test-only git
// configuration (url.<folder>.insteadOf), so the app's arguments stay as they
// are. Processes run as the host's plugin runs them: found on PATH, the
// caller's variables on top of the inherited ones, and git with the tests'
// configuration in place of the user's (as the host does in automation mode).
// A recording git sits first on PATH and logs every argument list and the
// variables it was given.

import { execFileSync, spawn } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { ProcessExecute } from "../git";
import { crossingSize } from "../mirrors";

export interface RecordedRun {
  args: string[];
  env: Record<string, string>;
}

export interface GitFixture {
  root: string;
  appData: string;
  /** The working clone commits are made in. */
  work: string;
  execute: ProcessExecute;
  git(args: string[], cwd?: string): string;
  commit(message: string, files: Record<string, string | null>): string;
  /** Publishes the work clone's branch to origin, and a pull request head. */
  push(branch: string, pullNumber?: number): void;
  recorded(): RecordedRun[];
  clearRecord(): void;
  cleanup(): void;
}

const realGit = execFileSync("sh", ["-c", "command -v git"]).toString().trim();

export function createGitFixture(repository = "acme/widget"): GitFixture {
  const root = mkdtempSync(join(tmpdir(), "kestrova-review-"));
  const remotes = join(root, "remotes");
  const origin = join(remotes, `${repository}.git`);
  const work = join(root, "work");
  const appData = join(root, "app-data");
  const bin = join(root, "bin");
  const log = join(root, "git-runs.log");
  mkdirSync(appData, { recursive: true });
  mkdirSync(bin, { recursive: true });
  const globalConfig = join(root, "gitconfig");
  writeFileSync(
    globalConfig,
    `[url "file://${remotes}/"]\n\tinsteadOf = https://github.com/\n[protocol "file"]\n\tallow = always\n[user]\n\tname = Test\n\temail = test@example.com\n[init]\n\tdefaultBranch = main\n[uploadpack]\n\tallowFilter = true\n`,
  );
  // Arguments one per record, NUL-separated; then the git variables.
  writeFileSync(
    join(bin, "git"),
    `#!/bin/sh\n{ printf 'RUN\\0'; for a in "$@"; do printf '%s\\0' "$a"; done; printf 'ENV\\0'; env | grep -E '^(GIT_|PATH=)' | tr '\\n' '\\0'; printf 'END\\n'; } >> '${log}'\nexec '${realGit}' "$@"\n`,
  );
  chmodSync(join(bin, "git"), 0o755);

  const isolated = { GIT_CONFIG_GLOBAL: globalConfig, GIT_CONFIG_NOSYSTEM: "1" };
  const baseEnv: NodeJS.ProcessEnv = {
    ...process.env,
    ...isolated,
    PATH: `${bin}:${process.env.PATH ?? "/usr/bin:/bin"}`,
  };
  const git = (args: string[], cwd = work) =>
    execFileSync(realGit, args, { cwd, env: baseEnv, stdio: ["ignore", "pipe", "pipe"] }).toString();

  mkdirSync(origin, { recursive: true });
  git(["init", "-q", "--bare", origin], root);
  git(["init", "-q", work], root);
  git(["remote", "add", "origin", origin]);

  const execute: ProcessExecute = (program, args, options = {}) =>
    new Promise((resolve, reject) => {
      const env = { ...baseEnv, ...options.env, ...(program === "git" ? isolated : {}), PATH: baseEnv.PATH! };
      const child = spawn(program, args, { cwd: options.cwd, env, stdio: ["pipe", "pipe", "pipe"] });
      let stdout = "";
      let stderr = "";
      // As the host counts a caller's bound: the output as it crosses, escaped.
      let crossing = 0;
      let over = false;
      const take = (chunk: Buffer, into: (text: string) => void) => {
        const text = chunk.toString();
        crossing += crossingSize(text);
        if (options.maxOutputBytes !== undefined && crossing > options.maxOutputBytes && !over) {
          over = true;
          child.kill("SIGKILL");
        }
        if (!over) into(text);
      };
      child.stdout.on("data", (chunk: Buffer) => take(chunk, (text) => (stdout += text)));
      child.stderr.on("data", (chunk: Buffer) => take(chunk, (text) => (stderr += text)));
      child.on("error", (error) => reject(new Error(`Cannot run ${program}: ${error.message}`)));
      child.on("close", (code, signal) =>
        resolve(
          over
            ? { code: null, signal: null, stdout: "", stderr: "", outputTooLarge: true }
            : { code, signal: signal ? 9 : null, stdout, stderr },
        ),
      );
      child.stdin.on("error", () => undefined); // a child that never reads its input
      child.stdin.end(options.stdin ?? "");
    });

  return {
    root,
    appData,
    work,
    execute,
    git,
    commit(message, files) {
      for (const [path, content] of Object.entries(files)) {
        const file = join(work, path);
        if (content === null) {
          git(["rm", "-q", "--", path]);
          continue;
        }
        mkdirSync(join(file, ".."), { recursive: true });
        writeFileSync(file, content);
        git(["add", "--", path]);
      }
      git(["commit", "-q", "-m", message]);
      return git(["rev-parse", "HEAD"]).trim();
    },
    push(branch, pullNumber) {
      git(["push", "-q", "-f", "origin", `HEAD:refs/heads/${branch}`]);
      if (pullNumber !== undefined) git(["push", "-q", "-f", "origin", `HEAD:refs/pull/${pullNumber}/head`]);
    },
    recorded() {
      if (!existsSync(log)) return [];
      return readFileSync(log, "utf8")
        .split("END\n")
        .filter((entry) => entry.startsWith("RUN\0"))
        .map((entry) => {
          const [argPart, envPart = ""] = entry.slice(4).split("ENV\0");
          const args = argPart!.split("\0").slice(0, -1);
          const env: Record<string, string> = {};
          for (const line of envPart.split("\0")) {
            const at = line.indexOf("=");
            if (at > 0) env[line.slice(0, at)] = line.slice(at + 1);
          }
          return { args, env };
        });
    },
    clearRecord() {
      rmSync(log, { force: true });
    },
    cleanup() {
      rmSync(root, { recursive: true, force: true });
    },
  };
}
