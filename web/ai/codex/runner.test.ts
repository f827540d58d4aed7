// The runner's version check, its arguments by version, and its watch of a
// run's latest event line, on a scripted host with a clock of its own.
import { describe, expect, it } from "vitest";
import { codexStartFailureMessage, createCodexRunner, type ProcessAnswer, type ProcessRequest } from "./runner";

const waiting = JSON.stringify({
  type: "error",
  message: "Reconnecting... waiting for network (error sending request)",
});
const retrying = JSON.stringify({ type: "error", message: "Reconnecting... 1/5 (stream disconnected)" });
const answered: ProcessAnswer = { code: 0, signal: null, stdout: "", stderr: "" };

/** A host whose runs end only when cancelled; `lines` is what progress answers, poll by poll. */
function scriptedHost(version: string, lines: string[]) {
  const requests: ProcessRequest[] = [];
  const cancelled: string[] = [];
  let clock = 0;
  let polls = 0;
  let end: ((reason: unknown) => void) | undefined;
  const runner = createCodexRunner({
    execute: async (request) => {
      requests.push(request);
      if (request.args[0] === "--version") return { ...answered, stdout: `codex-cli ${version}\n` };
      if (lines.length === 0) return answered;
      return new Promise<ProcessAnswer>((_, reject) => (end = reject));
    },
    progress: async () => lines[Math.min(polls++, lines.length - 1)] ?? null,
    cancel: async (id) => {
      cancelled.push(id);
      end?.("codex was cancelled.");
      return true;
    },
    homeDirectory: async () => "/home/u",
    scratchDirectory: async () => "/scratch",
    timeLimitMs: () => 15 * 60_000,
    networkWaitLimitMs: () => 120_000,
    activityPollMs: 30_000,
    now: () => clock,
    sleep: async (ms) => {
      clock += ms;
    },
  });
  return { runner, requests, cancelled, time: () => clock };
}

describe("the agent's version", () => {
  it.each([
    ["0.177.3", ["exec", "--ephemeral", "--json", "-"]],
    ["0.100.0", ["exec", "--ephemeral", "--json", "-"]],
    ["0.29.0", ["exec", "--json", "-"]],
    ["fake", ["exec", "--json", "-"]],
  ])("%s runs with %j", async (version, args) => {
    const host = scriptedHost(version, []);
    await host.runner.runCodexInScratch(["exec", "--json", "-"], "p");
    await host.runner.runCodexInScratch(["exec", "--json", "-"], "p");
    // Asked once, not before every run.
    expect(host.requests.map((r) => r.args)).toEqual([["--version"], args, args]);
  });

  it("below the oldest version read, names the version and how to update", async () => {
    const host = scriptedHost("0.20.1", []);
    await expect(host.runner.runCodexInScratch(["exec", "--json", "-"], "p")).rejects.toThrow(
      "This Codex CLI is too old for this app: it is version 0.20.1. Update it with `npm install -g @openai/codex@latest` in a terminal, then try again.",
    );
    expect(host.requests).toHaveLength(1);
  });
});

describe("the check that the agent runs", () => {
  /** A host whose agent is missing until `install` is called, then answers `version`. */
  function installableHost(version: string) {
    const requests: ProcessRequest[] = [];
    let installed = false;
    const runner = createCodexRunner({
      execute: async (request) => {
        requests.push(request);
        if (!installed) throw new Error("codex: No such file or directory");
        return request.args[0] === "--version" ? { ...answered, stdout: `codex-cli ${version}\n` } : answered;
      },
      homeDirectory: async () => "/home/u",
      scratchDirectory: async () => "/scratch",
      timeLimitMs: () => 60_000,
    });
    return { runner, requests, install: () => (installed = true) };
  }

  it("says the agent cannot be run while it is missing, and finds it once installed", async () => {
    const host = installableHost("0.177.3");
    await expect(host.runner.checkCodexAgent()).rejects.toThrow(codexStartFailureMessage);
    host.install();
    await expect(host.runner.checkCodexAgent()).resolves.toBeUndefined();
    // The answer is kept: the run after the check does not ask again.
    await host.runner.runCodexInScratch(["exec", "-"], "p");
    expect(host.requests.map((r) => r.args)).toEqual([["--version"], ["--version"], ["exec", "--ephemeral", "-"]]);
  });

  it.each([
    ["0.20.1", "This Codex CLI is too old for this app: it is version 0.20.1. Update it with"],
    ["no version here", undefined],
  ])("with the answer %j says %s", async (version, sentence) => {
    const host = installableHost(version);
    host.install();
    const check = host.runner.checkCodexAgent();
    if (sentence === undefined) await expect(check).resolves.toBeUndefined();
    else await expect(check).rejects.toThrow(sentence);
  });

  it("counts an agent that answers with a failure as one that cannot be run", async () => {
    const runner = createCodexRunner({
      execute: async () => ({ code: 127, signal: null, stdout: "", stderr: "codex: not found" }),
      homeDirectory: async () => "/home/u",
      scratchDirectory: async () => "/scratch",
      timeLimitMs: () => 60_000,
    });
    await expect(runner.checkCodexAgent()).rejects.toThrow(codexStartFailureMessage);
  });
});

describe("the watch of a run", () => {
  it("stops a run that only waited for the network for two minutes", async () => {
    const host = scriptedHost("0.177.3", [retrying, waiting]);
    const said: string[] = [];
    await expect(host.runner.runCodexInScratch(["exec", "-"], "p", (s) => said.push(s))).rejects.toThrow(
      "Codex cannot reach its model service: it waited 2 minutes for the network and was stopped.",
    );
    expect(said).toEqual([
      "Codex lost its connection to the model service and is retrying (1 of 5).",
      "Codex is waiting for the network to reach its model service.",
    ]);
    expect(host.cancelled).toEqual([host.requests[1]!.requestId]);
    // First seen waiting at the second poll (60 s), stopped two minutes later.
    expect(host.time()).toBe(180_000);
  });

  it("starts the two minutes again after anything but waiting", async () => {
    const host = scriptedHost("0.177.3", [waiting, waiting, retrying, waiting, waiting, waiting, waiting, waiting]);
    await expect(host.runner.runCodexInScratch(["exec", "-"], "p")).rejects.toThrow("cannot reach its model service");
    expect(host.time()).toBe(8 * 30_000);
  });
});
