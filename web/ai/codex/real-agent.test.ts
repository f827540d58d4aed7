// The calls read what the real agent wrote, case by case (captured by
// bench/codex-agent.run.ts against a stand-in model server).
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import type { ChatCallRequest, StructuredCallRequest } from "../types";
import { codexChatCall, codexReviewCall, codexStructuredCall } from "./calls";
import type { CodexRunResult } from "./runner";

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
const usageLimit = "Codex reports your plan's usage limit is reached. Wait for the window to reset and try again.";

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
  ["rate-limited", "structured", usageLimit],
  ["refused-refresh", "structured", notSignedIn],
  // Only on standard error, after the PATH-alias warning and before a backtrace.
  ["not-signed-in", "structured", notSignedIn],
  [
    "sandbox-refused",
    "review",
    "Codex could not run a single command in its read-only sandbox, so it never read the code and there is no review.",
  ],
];

describe.each(["0.169.0", "0.177.3"])("what Codex %s wrote", (version) => {
  it.each(answered)("%s, read by the %s call, is its answer", async (name, kind, expected) => {
    const result = fixture(version, name);
    if (result === undefined) return;
    await expect(call(kind, result)).resolves.toEqual(expected);
  });

  it.each(failed)("%s, read by the %s call, fails with its sentence", async (name, kind, sentence) => {
    const result = fixture(version, name);
    if (result === undefined) return;
    await expect(call(kind, result)).rejects.toThrow(sentence);
  });

  it("holds every case", () => {
    const names = new Set([...answered, ...failed].map(([name]) => name));
    const missing = [...names].filter((name) => fixture(version, name) === undefined);
    // Without a sign-in, 0.169.0 keeps waiting for the network until the time limit ends it.
    expect(missing).toEqual(version === "0.169.0" ? ["not-signed-in"] : []);
  });
});
