// git as the child process "git" of the host. The token reaches git only
// through git's configuration environment, scoped to the public GitHub host,
// never in an argument or a URL, and only to the runs that fetch; no run may
// prompt for credentials. The host keeps the user's git configuration away.

import { z } from "zod";
import type { HostCall } from "../edge/shell";

export interface ProcessOutcome {
  code: number | null;
  signal: number | null;
  stdout: string;
  stderr: string;
  /** With `maxOutputBytes`: the output passed it, the run was stopped and nothing was read. */
  outputTooLarge?: boolean;
}

export interface ProcessOptions {
  cwd?: string;
  env?: Record<string, string>;
  stdin?: string;
  /** The most the answer may carry of the output, counted as it crosses (escaped). */
  maxOutputBytes?: number;
}

/** `process:execute` of the host's child-process plugin. */
export type ProcessExecute = (
  program: "git" | "codex",
  args: string[],
  options?: ProcessOptions,
) => Promise<ProcessOutcome>;

/** `process:execute` of the host's child-process plugin, through the host-call edge. */
export function hostProcessExecute(hostCall: HostCall): ProcessExecute {
  return (program, args, options = {}) => {
    const request: Record<string, unknown> = { program, args };
    if (options.cwd !== undefined) request.cwd = options.cwd;
    if (options.env !== undefined) request.env = options.env;
    if (options.stdin !== undefined) request.stdin = options.stdin;
    if (options.maxOutputBytes !== undefined) request.maxOutputBytes = options.maxOutputBytes;
    return hostCall("process:execute", request, processOutcome);
  };
}

const processOutcome = z.object({
  code: z.number().int().nullable(),
  signal: z.number().int().nullable(),
  stdout: z.string(),
  stderr: z.string(),
  outputTooLarge: z.boolean().optional(),
});

export interface GitResult {
  /** The exit code; -1 when the plugin reports none (a signal ended git). */
  code: number;
  stdout: string;
  stderr: string;
  /** Set when the output passed `maxOutputBytes` and was not read. */
  outputTooLarge?: boolean;
}

export interface GitRunOptions {
  cwd?: string;
  /** The "Authorization: ..." header for GitHub: only for the runs that fetch from it, never a checkout. */
  authHeader?: string;
  /** Clone, fetch and checkout: never run the LFS filter on untrusted content. */
  skipLfs?: boolean;
  /** The most of git's output the answer may carry, counted as it crosses. */
  maxOutputBytes?: number;
}

export type RunGit = (args: string[], options?: GitRunOptions) => Promise<GitResult>;

export const githubHeaderKey = "http.https://github.com/.extraHeader";

/** The authorization header for the token: Basic over "x-access-token:<token>". */
export function githubAuthHeader(token: string): string {
  const bytes = new TextEncoder().encode(`x-access-token:${token}`);
  let binary = "";
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return `Authorization: Basic ${btoa(binary)}`;
}

export function createRunGit(
  execute: ProcessExecute,
  childProcessEnvironment: () => Promise<Record<string, string>>,
): RunGit {
  return async (args, options = {}) => {
    const env: Record<string, string> = { ...(await childProcessEnvironment()), GIT_TERMINAL_PROMPT: "0" };
    if (options.skipLfs) env.GIT_LFS_SKIP_SMUDGE = "1";
    if (options.authHeader !== undefined) {
      env.GIT_CONFIG_COUNT = "1";
      env.GIT_CONFIG_KEY_0 = githubHeaderKey;
      env.GIT_CONFIG_VALUE_0 = options.authHeader;
    }
    const outcome = await execute("git", args, {
      ...(options.cwd !== undefined ? { cwd: options.cwd } : {}),
      ...(options.maxOutputBytes !== undefined ? { maxOutputBytes: options.maxOutputBytes } : {}),
      env,
    });
    return {
      code: outcome.code ?? -1,
      stdout: outcome.stdout,
      stderr: outcome.stderr,
      ...(outcome.outputTooLarge ? { outputTooLarge: true } : {}),
    };
  };
}

const accessRules = [
  "authentication failed",
  "could not read username",
  "terminal prompts disabled",
  "403",
  "401",
  "remote: not found",
  "repository not found",
  "404",
];
const networkRules = [
  "could not resolve host",
  "couldn't resolve",
  "network",
  "timed out",
  "timeout",
  "failed to connect",
  "connection reset",
];

/** One user sentence for git's standard error. */
export function gitErrorMessage(stderr: string): string {
  const text = (stderr ?? "").trim();
  const lower = text.toLowerCase();
  if (accessRules.some((rule) => lower.includes(rule))) {
    return "git could not access the repository. Check that your GitHub token has access to it.";
  }
  if (networkRules.some((rule) => lower.includes(rule)))
    return "git could not reach GitHub. Check your connection and try again.";
  if (
    lower.includes("command not found") ||
    /\benoent\b/.test(lower) ||
    lower.includes("cannot run git") ||
    lower.includes("is not recognized")
  ) {
    return "Install git to enable local repository mirrors.";
  }
  if (text !== "") return `git failed: ${text}`;
  return "git failed without an error message.";
}

/** The error of a run that could not start (the plugin's text), as git's sentence. */
export function gitStartFailure(error: unknown): Error {
  const text = error instanceof Error ? error.message : typeof error === "string" ? error : String(error);
  return new Error(gitErrorMessage(text));
}
