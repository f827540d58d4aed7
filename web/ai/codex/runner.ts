// Running the Codex agent as a child process through the host's child-process
// plugin: read-only, in the scratch folder or a review worktree, with the
// shared child-process environment (which git runs use too), its prompt on
// standard input and a time limit after which the host ends its process group.

import { z } from "zod";
import { failureSentence } from "../../edge/errors";
import type { HostCall } from "../../edge/shell";
import { codexActivity, codexOutdatedMessage, codexUnreachableAfter } from "./events";

/** The answer of one run. `code` is -1 when the process ended without one. */
export interface CodexRunResult {
  readonly code: number;
  /** The signal that ended the process, or null. */
  readonly signal: number | null;
  readonly stdout: string;
  readonly stderr: string;
}

/**
 * Runs codex with these arguments and this text on standard input. Fails with
 * a CodexStartError when the run cannot be performed and a CodexTimeoutError
 * when it was ended at its time limit.
 */
export type CodexRunner = (args: readonly string[], stdin: string) => Promise<CodexRunResult>;

/** Told what a run says it is doing, each time that changes. */
export type CodexActivityListener = (sentence: string) => void;

export interface ProcessRequest {
  readonly program: "codex" | "git";
  readonly args: readonly string[];
  readonly cwd?: string;
  readonly env?: Readonly<Record<string, string>>;
  readonly stdin?: string;
  readonly timeoutMs?: number;
  readonly requestId?: string;
}

export interface ProcessAnswer {
  readonly code: number | null;
  readonly signal: number | null;
  readonly stdout: string;
  readonly stderr: string;
}

/** The child-process plugin's execute operation (or a stand-in in tests). */
export type ProcessExecutor = (request: ProcessRequest) => Promise<ProcessAnswer>;

export const codexStartFailureMessage =
  "Could not run the Codex CLI. Install it and sign in with `codex login`, then try again.";

/** A hung agent must not stall the background loops until the page reloads. */
export const codexTimeLimitMs = 15 * 60 * 1000;

/** How long a run may do nothing but wait for the network before it is stopped. */
export const codexNetworkWaitLimitMs = 2 * 60 * 1000;

/** How often a run's latest event line is asked for. */
export const codexActivityPollMs = 2000;

/** The oldest agent whose events the app reads. */
export const oldestCodexVersion = "0.29.0";
/** The oldest pinned agent whose exec takes --ephemeral (no session file in the user's Codex history). */
export const ephemeralCodexVersion = "0.100.0";

type Version = readonly [number, number, number];

/** What `codex --version` told: that the agent ran, and its version when the answer names one. */
type AgentAnswer =
  { readonly ran: true; readonly version?: Version } | { readonly ran: false; readonly reason: unknown };

/** The version in `codex --version`'s answer ("codex-cli 0.177.3"), if any. */
export function parseCodexVersion(text: string): Version | undefined {
  const match = /(\d+)\.(\d+)\.(\d+)/.exec(text);
  return match ? [Number(match[1]), Number(match[2]), Number(match[3])] : undefined;
}

function atLeast(version: Version, floor: string): boolean {
  const other = parseCodexVersion(floor)!;
  for (let i = 0; i < 3; i += 1) if (version[i] !== other[i]) return version[i]! > other[i]!;
  return true;
}

function describeDuration(ms: number): string {
  if (ms >= 60_000 && ms % 60_000 === 0) {
    const minutes = ms / 60_000;
    return minutes === 1 ? "1 minute" : `${minutes} minutes`;
  }
  const seconds = Math.max(1, Math.round(ms / 1000));
  return seconds === 1 ? "1 second" : `${seconds} seconds`;
}

export function codexTimedOutMessage(limitMs: number): string {
  return `Codex did not finish within ${describeDuration(limitMs)} and was stopped. Try again.`;
}

/** A run that could not be performed at all; its message is the start-failure sentence. */
export class CodexStartError extends Error {
  constructor(readonly reason: unknown) {
    super(codexStartFailureMessage);
    this.name = "CodexStartError";
  }
}

/** A run that the host or the page ended at its time limit. */
export class CodexTimeoutError extends Error {
  constructor(limitMs: number) {
    super(codexTimedOutMessage(limitMs));
    this.name = "CodexTimeoutError";
  }
}

const processAnswer = z.object({
  code: z.number().int().nullable(),
  signal: z.number().int().nullable().optional(),
  stdout: z.string(),
  stderr: z.string(),
});

/** process:execute of the host, its answer checked. */
export const hostProcessExecutor =
  (hostCall: HostCall): ProcessExecutor =>
  async (request) => {
    const args: Record<string, unknown> = { program: request.program, args: [...request.args] };
    if (request.cwd !== undefined) args.cwd = request.cwd;
    if (request.env !== undefined) args.env = { ...request.env };
    if (request.stdin !== undefined) args.stdin = request.stdin;
    if (request.timeoutMs !== undefined) args.timeoutMs = request.timeoutMs;
    if (request.requestId !== undefined) args.requestId = request.requestId;
    const answer = await hostCall("process:execute", args, processAnswer);
    return { ...answer, signal: answer.signal ?? null };
  };

const textAnswer = z.string().min(1);

/** The per-user tool folders first (where package managers put command-line tools), then the system's. */
export function searchPathFor(home: string): string {
  const base = home.replace(/\/+$/, "");
  const userFolders = [".local/bin", "bin", ".npm-global/bin", ".volta/bin", ".bun/bin", ".cargo/bin", ".deno/bin"].map(
    (folder) => `${base}/${folder}`,
  );
  const systemFolders = ["/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"];
  return [...userFolders, ...systemFolders].join(":");
}

export interface CodexRunnerEnvironment {
  readonly execute: ProcessExecutor;
  /** The user's home directory, through the host's path resolver. */
  readonly homeDirectory: () => Promise<string>;
  /** The host command `codex_scratch_dir`; asked on every run. */
  readonly scratchDirectory: () => Promise<string>;
  /** Read at every run, so automation can shorten it. */
  readonly timeLimitMs: () => number;
  /** The last whole line of standard output of the run of this request id so far; null when none runs. */
  readonly progress?: (requestId: string) => Promise<string | null>;
  /** Stops the run of this request id. */
  readonly cancel?: (requestId: string) => Promise<boolean>;
  /** Read at every run; default two minutes. */
  readonly networkWaitLimitMs?: () => number;
  readonly activityPollMs?: number;
  /** The clock of the activity watch (tests give their own). */
  readonly now?: () => number;
  readonly sleep?: (ms: number) => Promise<void>;
}

export function hostCodexRunnerEnvironment(
  hostCall: HostCall,
  timeLimitMs: () => number = () => codexTimeLimitMs,
  networkWaitLimitMs: () => number = () => codexNetworkWaitLimitMs,
): CodexRunnerEnvironment {
  return {
    execute: hostProcessExecutor(hostCall),
    progress: (requestId) => hostCall("process:progress", { requestId }, z.string().nullable()),
    cancel: (requestId) => hostCall("process:cancel", { requestId }, z.boolean()),
    networkWaitLimitMs,
    homeDirectory: () => hostCall("path:resolve_directory", { directory: "home" }, textAnswer),
    scratchDirectory: () => hostCall("codex_scratch_dir", {}, textAnswer),
    timeLimitMs,
  };
}

// The host ends the process group at the limit; this later timer only ends a
// call whose host did not.
const pageGraceMs = 10_000;

// The host answers a stopped run with a sentence instead of its outcome.
const hostTimedOut = /\bdid not finish within \d+ ms and was stopped\b/;
const hostStopped = /\bwas (cancelled|stopped)\b/;

export interface CodexRunnerOperations {
  /** The one search path of codex and git runs; a fresh copy for each caller, which may add to it. */
  childProcessEnvironment(): Promise<Record<string, string>>;
  /**
   * Whether the agent runs here, by the same `codex --version` ask the runs
   * make: fails with the start-failure sentence when it cannot be run and with
   * the update sentence when it is older than the app reads.
   */
  checkCodexAgent(): Promise<void>;
  runCodexIn(
    args: readonly string[],
    directory: string,
    stdin: string,
    onActivity?: CodexActivityListener,
  ): Promise<CodexRunResult>;
  runCodexInScratch(
    args: readonly string[],
    stdin: string,
    onActivity?: CodexActivityListener,
  ): Promise<CodexRunResult>;
}

let runCount = 0;

export function createCodexRunner(env: CodexRunnerEnvironment): CodexRunnerOperations {
  // Once per page, a failed computation included; overlapping first runs share it.
  let environment: Promise<Readonly<Record<string, string>>> | undefined;
  const sharedEnvironment = () => {
    environment ??= env.homeDirectory().then((home) => Object.freeze({ PATH: searchPathFor(home) }));
    return environment;
  };

  const childProcessEnvironment = async () => ({ ...(await sharedEnvironment()) });

  // `codex --version` in the scratch folder, kept once answered. A failed ask
  // is asked again next time, so an agent installed since is found without a
  // reload; a run goes ahead with its arguments as they are.
  let version: Promise<AgentAnswer> | undefined;
  const askAgent = async (): Promise<AgentAnswer> => {
    const pending = (version ??= (async (): Promise<AgentAnswer> => {
      try {
        const answer = await env.execute({
          program: "codex",
          args: ["--version"],
          cwd: await env.scratchDirectory(),
          env: await childProcessEnvironment(),
          timeoutMs: 30_000,
        });
        if (answer.code !== 0) return { ran: false, reason: answer.stderr };
        return { ran: true, version: parseCodexVersion(answer.stdout) };
      } catch (reason) {
        return { ran: false, reason };
      }
    })());
    const answer = await pending;
    if (!answer.ran && version === pending) version = undefined;
    return answer;
  };

  const now = env.now ?? Date.now;
  const sleep = env.sleep ?? ((ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms)));

  /**
   * Tells the listener what the run says it is doing, and stops the run once
   * it has only waited for the network for the limit. Answers whether it stopped it.
   */
  async function watch(
    requestId: string,
    run: { finished: boolean; stopped?: number },
    onActivity?: CodexActivityListener,
  ): Promise<void> {
    const { progress, cancel } = env;
    if (progress === undefined) return;
    const done = () => run.finished;
    let said: string | undefined;
    let waitingSince: number | undefined;
    while (!done()) {
      await sleep(env.activityPollMs ?? codexActivityPollMs);
      if (done()) return;
      let line: string | null;
      try {
        line = await progress(requestId);
      } catch {
        continue;
      }
      if (line === null) continue;
      const activity = codexActivity(line);
      if (activity === undefined) continue;
      if (activity.sentence !== said) {
        said = activity.sentence;
        onActivity?.(said);
      }
      waitingSince = activity.waitingForNetwork ? (waitingSince ?? now()) : undefined;
      // Read at every look, so automation can shorten it while a run waits.
      const limit = env.networkWaitLimitMs?.() ?? codexNetworkWaitLimitMs;
      if (waitingSince !== undefined && now() - waitingSince >= limit && cancel !== undefined && !done()) {
        run.stopped = limit;
        await cancel(requestId).catch(() => false);
        return;
      }
    }
  }

  async function runCodexIn(
    givenArgs: readonly string[],
    directory: string,
    stdin: string,
    onActivity?: CodexActivityListener,
  ): Promise<CodexRunResult> {
    let childEnv: Record<string, string>;
    try {
      childEnv = await childProcessEnvironment();
    } catch (reason) {
      throw new CodexStartError(reason);
    }
    const asked = await askAgent();
    const found = asked.ran ? asked.version : undefined;
    if (found !== undefined && !atLeast(found, oldestCodexVersion))
      throw new Error(codexOutdatedMessage(found.join(".")));
    const args =
      found !== undefined && atLeast(found, ephemeralCodexVersion) && givenArgs[0] === "exec"
        ? ["exec", "--ephemeral", ...givenArgs.slice(1)]
        : [...givenArgs];
    const limit = env.timeLimitMs();
    runCount += 1;
    const requestId = `codex-${runCount}-${Math.random().toString(36).slice(2, 10)}`;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const pageLimit = new Promise<never>((_, reject) => {
      timer = setTimeout(() => reject(new CodexTimeoutError(limit)), limit + pageGraceMs);
    });
    let answer: ProcessAnswer;
    const run: { finished: boolean; stopped?: number } = { finished: false };
    try {
      const running = env.execute({
        program: "codex",
        args,
        cwd: directory,
        env: childEnv,
        stdin,
        timeoutMs: limit,
        requestId,
      });
      void watch(requestId, run, onActivity);
      answer = await Promise.race([running, pageLimit]);
    } catch (reason) {
      run.finished = true;
      if (run.stopped !== undefined) throw new Error(codexUnreachableAfter(run.stopped), { cause: reason });
      if (reason instanceof CodexTimeoutError) throw reason;
      const text = failureSentence(reason, "");
      if (hostTimedOut.test(text)) throw new CodexTimeoutError(limit);
      // Cancelled, too much output, the app closing: the host's own sentence.
      if (hostStopped.test(text)) throw new Error(text, { cause: reason });
      throw new CodexStartError(reason);
    } finally {
      run.finished = true;
      clearTimeout(timer);
    }
    return {
      code: answer.code ?? -1,
      signal: answer.signal,
      stdout: answer.stdout,
      stderr: answer.stderr,
    };
  }

  return {
    childProcessEnvironment,
    async checkCodexAgent() {
      const answer = await askAgent();
      if (!answer.ran) throw new CodexStartError(answer.reason);
      if (answer.version !== undefined && !atLeast(answer.version, oldestCodexVersion))
        throw new Error(codexOutdatedMessage(answer.version.join(".")));
    },
    runCodexIn,
    async runCodexInScratch(args, stdin, onActivity) {
      let directory: string;
      try {
        directory = await env.scratchDirectory();
      } catch (reason) {
        throw new CodexStartError(reason);
      }
      return runCodexIn(args, directory, stdin, onActivity);
    },
  };
}
