// The calls read what the real agent wrote, case by case (captured by
// bench/codex-agent.run.ts against a stand-in model server).
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import type { ChatCallRequest, StructuredCallRequest } from "../types";
import { codexChatCall, codexReviewCall, codexStructuredCall } from "./calls";
import { createCodexRunner, type CodexRunResult, type ProcessAnswer } from "./runner";

const request: StructuredCallRequest = {
  system: "s",
  user: "u",
  schemaName: "pr_brief",
  schema: { type: "object" },
};
const chat: ChatCallRequest = { system: "s", messages: [{ role: "user", content: "q" }] };

type Call = "structured" | "chat" | "review";

function fixture(version: string, name: string): CodexRunResult | undefined {
  const path = join(__dirname, "testing", "real-agent", version, `${name}.json`);
  return existsSync(path) ? (JSON.parse(readFileSync(path, "utf8")) as CodexRunResult) : undefined;
}

function call(kind: Call, result: CodexRunResult): Promise<unknown> {
  const run = async () => result;
  if (kind === "chat") return codexChatCall("m", chat, run);
  if (kind === "review") return codexReviewCall("m", "low", request, run);
  return codexStructuredCall("m", request, run);
}

const notSignedIn = "Codex is not signed in. Run `codex login` in a terminal, then try again.";
const slowDown =
  "The model service asks Codex to slow down (rate limit reached for the moment). Wait a minute, then try again.";
const sandboxFailed =
  "Codex could not run a single command in its read-only sandbox, so it never read the code and there is no review.";

const answered: [string, Call, unknown][] = [
  ["answer", "structured", { headline: "Parser fix" }],
  ["chat-answer", "chat", "PR #7 waits on you."],
  ["review-answer", "review", { findings: [] }],
  // A broken stream, a reconnect notice, then the answer and a completed turn.
  ["retried-stream", "structured", { headline: "After a retry" }],
  ["sandbox-review", "review", { findings: [] }],
  ["sandbox-chat", "chat", "Nothing to read."],
  // Only a review depends on the commands it ran.
  ["sandbox-refused", "structured", { findings: [] }],
  ["sandbox-refused", "chat", '{"findings":[]}'],
];

const failed: [string, Call, string][] = [
  ["unauthorized", "chat", notSignedIn],
  // A 429 without the plan's "usage limit": the model service's own limit.
  ["rate-limited", "structured", slowDown],
  ["per-minute", "structured", slowDown],
  ["refused-refresh", "structured", notSignedIn],
  // Only on standard error, after the PATH-alias warning and before a backtrace.
  ["not-signed-in", "structured", notSignedIn],
  // Only agents whose sandbox needs namespaces (0.29.0's does not: it reads the code).
  ["sandbox-refused", "review", sandboxFailed],
  // No helper binaries: no command was even offered, and it says so on standard error.
  ["sandbox-home-in-tmp", "review", sandboxFailed],
];

// What each version answers where the others fail.
const answeredBy: Record<string, [string, Call, unknown][]> = {
  "0.29.0": [
    ["sandbox-refused", "review", { findings: [] }],
    ["sandbox-home-in-tmp", "review", { findings: [] }],
  ],
};
const failedBy: Record<string, [string, Call, string][]> = {
  // It gives up by itself after its retries.
  "0.29.0": [["unreachable", "structured", "Codex error: error sending request for url"]],
};

describe.each(["0.29.0", "0.169.0", "0.177.3"])("what Codex %s wrote", (version) => {
  const own = answeredBy[version] ?? [];
  const ownNames = new Set(own.map(([name, kind]) => `${name} ${kind}`));
  const answeredHere = [...answered.filter(([name, kind]) => !ownNames.has(`${name} ${kind}`)), ...own];
  const failedHere = [
    ...failed.filter(([name, kind]) => !ownNames.has(`${name} ${kind}`)),
    ...(failedBy[version] ?? []),
  ];
  it.each(answeredHere)("%s, read by the %s call, is its answer", async (name, kind, expected) => {
    const result = fixture(version, name);
    if (result === undefined) return;
    await expect(call(kind, result)).resolves.toEqual(expected);
  });

  it.each(failedHere)("%s, read by the %s call, fails with its sentence", async (name, kind, sentence) => {
    const result = fixture(version, name);
    if (result === undefined) return;
    await expect(call(kind, result)).rejects.toThrow(sentence);
  });

  it("holds every case", () => {
    const names = new Set([...answeredHere, ...failedHere].map(([name]) => name));
    const missing = [...names].filter((name) => fixture(version, name) === undefined);
    // Without a sign-in, 0.169.0 keeps waiting for the network until the time limit ends it.
    expect(missing).toEqual(version === "0.169.0" ? ["not-signed-in"] : []);
  });
});

// The agent that waits for the network without end, its lines read one by one
// while it runs, on a clock of the test's own.
describe.each(["0.169.0", "0.177.3"])("Codex %s that cannot reach its model service", (version) => {
  it("is stopped after two minutes of only waiting, and said so", async () => {
    const result = fixture(version, "unreachable")!;
    const lines = result.stdout.split("\n").filter((line) => line.trim() !== "");
    let clock = 0;
    let polls = 0;
    let end: ((reason: unknown) => void) | undefined;
    const said: string[] = [];
    const runner = createCodexRunner({
      execute: async (request) =>
        request.args[0] === "--version"
          ? { code: 0, signal: null, stdout: `codex-cli ${version}\n`, stderr: "" }
          : new Promise<ProcessAnswer>((_, reject) => (end = reject)),
      progress: async () => lines[Math.min(polls++, lines.length - 1)] ?? null,
      cancel: async () => {
        end?.("codex was cancelled.");
        return true;
      },
      homeDirectory: async () => "/home/u",
      scratchDirectory: async () => "/scratch",
      timeLimitMs: () => 15 * 60_000,
      now: () => clock,
      sleep: async (ms) => {
        clock += ms;
      },
    });
    await expect(
      codexStructuredCall("m", request, (args, stdin) => runner.runCodexInScratch(args, stdin, (s) => said.push(s))),
    ).rejects.toThrow("Codex cannot reach its model service: it waited 2 minutes for the network and was stopped.");
    expect(said.at(-1)).toBe("Codex is waiting for the network to reach its model service.");
  });
});
