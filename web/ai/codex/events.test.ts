import { describe, expect, it } from "vitest";
import { isFatalAiError } from "../background/loop";
import {
  codexActivity,
  codexOutdatedMessage,
  codexUnreachableAfter,
  mapCodexError,
  parseCodexEvents,
  stripCodeFence,
  unwrapNamedAnswer,
} from "./events";

const line = (value: unknown) => JSON.stringify(value);
const message = (text: unknown) => line({ type: "item.completed", item: { type: "agent_message", text } });

describe("parseCodexEvents", () => {
  it.each([
    ["no output", "", {}],
    [
      "the later of two agent messages",
      [message("first"), line({ type: "turn.completed" }), message("second")].join("\n"),
      { message: "second" },
    ],
    [
      "lines with blanks, carriage returns, prose and broken JSON are skipped",
      ["  " + message("kept") + "\r", "Reading prompt from stdin...", "{not json", "[1,2]", "null"].join("\n"),
      { message: "kept" },
    ],
    [
      "items of another type or without a text",
      [message("answer"), line({ type: "item.completed", item: { type: "reasoning", text: "hmm" } }), message(7)].join(
        "\n",
      ),
      { message: "answer" },
    ],
    [
      "a completed turn after reconnect notices: no error",
      [
        line({ type: "error", message: "Reconnecting... 1/5 (stream disconnected before completion)" }),
        message("answer"),
        line({ type: "turn.completed", usage: {} }),
      ].join("\n"),
      { message: "answer" },
    ],
    [
      "a turn failure wins over a later notice and a completion",
      [
        line({ type: "turn.failed", error: { message: "model gone" } }),
        line({ type: "error", message: "Reconnecting... 1/5" }),
        line({ type: "turn.completed" }),
      ].join("\n"),
      { error: "model gone" },
    ],
    [
      "the commands the agent ran",
      line({
        type: "item.completed",
        item: {
          type: "command_execution",
          command: "ls",
          aggregated_output: "bwrap: no",
          exit_code: 1,
          status: "failed",
        },
      }),
      { commands: [{ status: "failed", output: "bwrap: no" }] },
    ],
    [
      "the last error wins across both error shapes",
      [line({ type: "error", message: "first" }), line({ type: "turn.failed", error: { message: "second" } })].join(
        "\n",
      ),
      { error: "second" },
    ],
    [
      "a turn failure without a message is not an error",
      [
        line({ type: "error", message: "kept" }),
        line({ type: "turn.failed", error: { message: "" } }),
        line({ type: "turn.failed" }),
      ].join("\n"),
      { error: "kept" },
    ],
  ])("%s", (_name, stdout, expected) => {
    expect(parseCodexEvents(stdout)).toEqual(expected);
  });
});

describe("mapCodexError", () => {
  const notSignedIn = "Codex is not signed in. Run `codex login` in a terminal, then try again.";
  const usageLimit = "Codex reports your plan's usage limit is reached. Wait for the window to reset and try again.";
  const tooOld = "This Codex CLI is too old for the selected model. Upgrade Codex, then try the review again.";
  const slowDown = (wait: string) =>
    `The model service asks Codex to slow down (rate limit reached for the moment). ${wait}, then try again.`;
  const planText = "The 'gpt-5.5-pro' model is not supported when using Codex with a ChatGPT account.";
  it.each([
    [
      "a model refused for the plan, detail in brackets",
      planText,
      `Codex rejected the model for ChatGPT-plan accounts. Pick a plan-supported model in Settings. (${planText})`,
    ],
    ["a 401 in standard error", "Error: unexpected status 401 Unauthorized", notSignedIn],
    ["any word holding auth", "OAuth token expired", notSignedIn],
    ["Login in capitals", "Please LOGIN again", notSignedIn],
    ...[
      "Your access token could not be refreshed because your refresh token has expired. Please log out and sign in again.",
      "Your access token could not be refreshed because your refresh token was already used. Please log out and sign in again.",
      "Your access token could not be refreshed because your refresh token was revoked. Please log out and sign in again.",
      "Error: Not logged in. Run `codex login` or set CODEX_API_KEY.",
    ].map((text): [string, string, string] => [`the agent's own "${text.slice(0, 60)}"`, text, notSignedIn]),
    ["a usage limit inside JSON", line({ error: { message: "You've hit your usage limit. Try later." } }), usageLimit],
    // A bare 429 or rate limit is the model service's per-minute limit, not the plan's.
    ["a 429", "stream error: 429 Too Many Requests", slowDown("Wait a minute")],
    ["a rate limit", "Rate limit exceeded", slowDown("Wait a minute")],
    [
      "a per-minute limit with its wait",
      "Rate limit reached for gpt-5 on requests per min (RPM): Limit 3, Used 3. Please try again in 20s.",
      slowDown("Wait about 20 seconds"),
    ],
    ["a wait in milliseconds", "rate limit; try again in 1500ms", slowDown("Wait about 2 seconds")],
    ["a wait in minutes", "429: please try again in 2 minutes", slowDown("Wait about 2 minutes")],
    ["the plan's limit in a 429", "429 Too Many Requests: You've hit your usage limit.", usageLimit],
    ["a newer version", "This model requires a newer version of Codex.", tooOld],
    ["upgrade to the latest app", "Please upgrade to the latest app to use it.", tooOld],
    ["upgrade to the latest CLI", "Upgrade to the latest CLI", tooOld],
    ["upgrade to the latest something else", "upgrade to the latest model", "Codex error: upgrade to the latest model"],
    ["anything else", "model not found", "Codex error: model not found"],
    ["JSON without an error message stays the detail", '{"error":{"code":5}}', 'Codex error: {"error":{"code":5}}'],
    [
      "JSON whose message is empty",
      line({ error: { message: "" } }),
      "Codex failed without an error message. Try again.",
    ],
    ["nothing", "", "Codex failed without an error message. Try again."],
  ])("%s", (_name, text, expected) => {
    expect(mapCodexError(text)).toBe(expected);
  });

  it("keeps the phrases the background loop stops on", () => {
    expect(isFatalAiError(new Error(slowDown("Wait a minute")))).toBe(true);
    expect(isFatalAiError(new Error(codexUnreachableAfter(120_000)))).toBe(true);
    expect(isFatalAiError(new Error(codexOutdatedMessage("0.20.0")))).toBe(true);
    expect(notSignedIn.toLowerCase()).toContain("codex is not signed in");
    expect(usageLimit.toLowerCase()).toContain("usage limit is reached");
    expect(tooOld.toLowerCase()).toContain("codex cli is too old");
  });
});

describe("stripCodeFence", () => {
  it.each([
    ["a block tagged json", '```json\n{"a":1}\n```', '{"a":1}'],
    ["an untagged block with blanks around it", '  \n```\n{"a":\n1}\n```\n ', '{"a":\n1}'],
    ["blanks after the tag", "```json  \n[1]\n```", "[1]"],
    ["text before the block", 'Here:\n```json\n{"a":1}\n```', 'Here:\n```json\n{"a":1}\n```'],
    ["text after the block", '```json\n{"a":1}\n```\nDone.', '```json\n{"a":1}\n```\nDone.'],
    ["another language tag", '```ts\n{"a":1}\n```', '```ts\n{"a":1}\n```'],
    ["no fence", ' {"a":1} ', '{"a":1}'],
  ])("%s", (_name, text, expected) => {
    expect(stripCodeFence(text)).toBe(expected);
  });
});

describe("unwrapNamedAnswer", () => {
  it.each([
    ["an answer under the schema name", { pr_brief: { headline: "x" } }, { headline: "x" }],
    ["a text under the schema name", { pr_brief: "text" }, { pr_brief: "text" }],
    ["null under the schema name", { pr_brief: null }, { pr_brief: null }],
    ["two keys", { pr_brief: { a: 1 }, other: 1 }, { pr_brief: { a: 1 }, other: 1 }],
    ["another name", { turn_inference: { a: 1 } }, { turn_inference: { a: 1 } }],
    ["an array", [{ pr_brief: { a: 1 } }], [{ pr_brief: { a: 1 } }]],
  ])("%s", (_name, value, expected) => {
    expect(unwrapNamedAnswer(value, "pr_brief")).toEqual(expected);
  });
});

describe("the older event form", () => {
  const old = (msg: Record<string, unknown>) => JSON.stringify({ id: "0", msg });
  it.each<[string, string[], ReturnType<typeof parseCodexEvents>]>([
    [
      "an answer, with no completion event after it",
      [old({ type: "task_started" }), old({ type: "agent_message", message: '{"a":1}' }), old({ type: "token_count" })],
      { message: '{"a":1}' },
    ],
    [
      "retries that end in an answer are no failure",
      [
        old({ type: "stream_error", message: "stream error: 429; retrying 1/2 in 184ms…" }),
        old({ type: "agent_message", message: "ok" }),
      ],
      { message: "ok" },
    ],
    [
      "the error after the retries",
      [
        old({ type: "stream_error", message: "stream error: 429; retrying 2/2 in 403ms…" }),
        old({ type: "error", message: "exceeded retry limit, last status: 429 Too Many Requests" }),
      ],
      { error: "exceeded retry limit, last status: 429 Too Many Requests" },
    ],
  ])("%s", (_name, lines, expected) => {
    expect(parseCodexEvents(lines.join("\n"))).toEqual(expected);
  });
});

describe("codexActivity", () => {
  it.each<[string, Record<string, unknown>, string | undefined, boolean]>([
    [
      "waiting for the network",
      { type: "error", message: "Reconnecting... waiting for network (error sending request)" },
      "Codex is waiting for the network to reach its model service.",
      true,
    ],
    [
      "a retry of the newer form",
      { type: "error", message: "Reconnecting... 2/5 (stream disconnected before completion)" },
      "Codex lost its connection to the model service and is retrying (2 of 5).",
      false,
    ],
    [
      "a retry of the older form",
      {
        id: "0",
        msg: { type: "stream_error", message: "stream error: error sending request; retrying 3/5 in 846ms…" },
      },
      "Codex lost its connection to the model service and is retrying (3 of 5).",
      false,
    ],
    [
      "a command",
      { type: "item.started", item: { type: "command_execution", command: "ls" } },
      "Codex is reading the code in its sandbox.",
      false,
    ],
    ["a turn that started", { type: "turn.started" }, "Codex is working on the answer.", false],
    ["no event", { hello: 1 }, undefined, false],
  ])("%s", (_name, event, sentence, waiting) => {
    const activity = codexActivity(JSON.stringify(event));
    expect(activity?.sentence).toBe(sentence);
    expect(activity?.waitingForNetwork ?? false).toBe(waiting);
  });
});
