// The structured, chat and review calls on the Codex agent.

import type { ReviewEffort } from "../settings";
import type { ChatCallRequest, StructuredCallRequest } from "../types";
import {
  codexNotSignedInMessage,
  codexTooOldMessage,
  codexUsageLimitMessage,
  mapCodexError,
  parseCodexEvents,
  stripCodeFence,
  unwrapNamedAnswer,
  type CodexCommand,
  type CodexEvents,
} from "./events";

const knownCodexSentences = new Set([codexNotSignedInMessage, codexUsageLimitMessage, codexTooOldMessage]);
import {
  codexReviewArguments,
  codexTaskArguments,
  composeChatTranscript,
  composeCodexPrompt,
  composeReviewPrompt,
} from "./prompt";
import type { CodexRunner, CodexRunResult } from "./runner";

export const codexNoResponseMessage = "Codex returned no response. Try again.";
export const codexInvalidJsonMessage =
  "Codex returned a response that was not valid JSON. Try again or switch models in Settings.";
export const codexEndedWithoutExitCodeMessage = "Codex ended without an exit code. Try again.";

export function codexSignalMessage(signal: number): string {
  return `Codex was ended by signal ${signal} before it finished. Try again.`;
}

// What the agent prints on standard error about itself, never the reason of a
// failure: its banner, a warning about its helper links, and the approval
// warning with its "- " lines.
const bannerLines = [
  /^reading prompt from stdin\.*$/i,
  /^warning: proceeding, even though we could not create path aliases/i,
];
const approvalWarning = /^warning: this thread is configured to ask a human for approval/i;
// A backtrace the agent adds after its error when RUST_BACKTRACE is set.
const backtraceStart = /^stack backtrace:$/i;
const backtraceFrame = /^(\d+:\s|at\s)/;

/** Standard error without the agent's own notices, trimmed; its "Error:" line leads when it wrote one. */
export function codexStderrDetail(stderr: string): string {
  const kept: string[] = [];
  let skipping: "approval" | "backtrace" | undefined;
  for (const raw of stderr.split("\n")) {
    const line = raw.trim();
    if (skipping === "approval" && line.startsWith("- ")) continue;
    if (skipping === "backtrace" && (line === "" || backtraceFrame.test(line))) continue;
    skipping = undefined;
    if (approvalWarning.test(line)) skipping = "approval";
    else if (backtraceStart.test(line)) skipping = "backtrace";
    else if (line !== "" && !bannerLines.some((banner) => banner.test(line))) kept.push(line);
  }
  const error = kept.findIndex((line) => /^error:/i.test(line));
  return (error > 0 ? [...kept.slice(error), ...kept.slice(0, error)] : kept).join("\n");
}

/** The events of a run, or the sentence of its failure. */
export function readCodexRun(result: CodexRunResult): CodexEvents {
  const events = parseCodexEvents(result.stdout);
  const error = events.error ?? "";
  const detail = codexStderrDetail(result.stderr);
  if (result.signal !== null || result.code === -1) {
    // A run that was ended early (perhaps while it retried a broken stream)
    // still says why when it named a sign-in or usage problem; otherwise the
    // way it ended is the sentence.
    const text = events.error ?? detail;
    const said = text === "" ? undefined : mapCodexError(text);
    if (said !== undefined && knownCodexSentences.has(said)) throw new Error(said);
    throw new Error(result.signal !== null ? codexSignalMessage(result.signal) : codexEndedWithoutExitCodeMessage);
  }
  if (error !== "") throw new Error(mapCodexError(error));
  // Standard error speaks only when no error line was read at all.
  if (result.code !== 0) throw new Error(mapCodexError(events.error === undefined ? detail : error));
  return events;
}

function parseAnswer(message: string | undefined, schemaName: string): unknown {
  if (message === undefined) throw new Error(codexNoResponseMessage);
  let value: unknown;
  try {
    value = JSON.parse(stripCodeFence(message));
  } catch {
    throw new Error(codexInvalidJsonMessage);
  }
  return unwrapNamedAnswer(value, schemaName);
}

export async function codexStructuredCall(
  model: string,
  request: StructuredCallRequest,
  run: CodexRunner,
): Promise<unknown> {
  const events = readCodexRun(await run(codexTaskArguments(model), composeCodexPrompt(request)));
  return parseAnswer(events.message, request.schemaName);
}

// What the sandbox helper writes when the system refuses it the namespaces it needs.
const sandboxFailures = [/^bwrap:/i, /no permissions to create new namespace/i];

export function codexSandboxFailedMessage(output: string): string {
  const firstLine = output.trim().split("\n")[0]?.trim() ?? "";
  return (
    "Codex could not run a single command in its read-only sandbox, so it never read the code and there is no review. " +
    "Check that this system lets programs create unprivileged user namespaces (the sandbox needs them; " +
    `some systems turn them off through AppArmor or sysctl), then try the review again. (${firstLine})`
  );
}

/** The sandbox's own failure when the agent tried commands and the sandbox refused every one of them. */
function sandboxFailure(events: CodexEvents): string | undefined {
  const commands = events.commands ?? [];
  const refused = (command: CodexCommand) =>
    command.status === "failed" && sandboxFailures.some((failure) => failure.test(command.output.trim()));
  return commands.length > 0 && commands.every(refused) ? commands[0]!.output : undefined;
}

// Without its helper binaries the agent offers no command at all, and its
// answer reads as a review of code it never opened.
const helperFailures = [/cannot create codex helper binaries/i, /could not create path aliases/i];

/** The agent's own line where it says its sandbox helper could not be set up. */
function helperFailure(stderr: string): string | undefined {
  const lines = stderr.split("\n").map((line) => line.trim());
  return lines.find((line) => helperFailures.some((failure) => failure.test(line)));
}

/** `run` is bound to the review worktree by the caller. */
export async function codexReviewCall(
  model: string,
  effort: ReviewEffort | string,
  request: StructuredCallRequest,
  run: CodexRunner,
): Promise<unknown> {
  const result = await run(codexReviewArguments(model, effort), composeReviewPrompt(request));
  const events = readCodexRun(result);
  // The model still answers, from the diff alone: that is not a review of the code.
  const sandbox = sandboxFailure(events) ?? helperFailure(result.stderr);
  if (sandbox !== undefined) throw new Error(codexSandboxFailedMessage(sandbox));
  return parseAnswer(events.message, request.schemaName);
}

export async function codexChatCall(model: string, request: ChatCallRequest, run: CodexRunner): Promise<string> {
  const events = readCodexRun(await run(codexTaskArguments(model), composeChatTranscript(request)));
  const reply = events.message?.trim() ?? "";
  if (reply === "") throw new Error(codexNoResponseMessage);
  return reply;
}
