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

// What the agent prints on standard error about itself, never the reason of a failure.
const bannerLines = [/^reading prompt from stdin\.*$/i];

/** Standard error without the agent's banner lines, trimmed. */
export function codexStderrDetail(stderr: string): string {
  return stderr
    .split("\n")
    .map((line) => line.trim())
    .filter((line) => line !== "" && !bannerLines.some((banner) => banner.test(line)))
    .join("\n");
}

/** The events of a run, or the sentence of its failure. */
export function readCodexRun(result: CodexRunResult): CodexEvents {
  const events = parseCodexEvents(result.stdout);
  const error = events.error ?? "";
  if (error !== "") throw new Error(mapCodexError(error));
  const detail = codexStderrDetail(result.stderr);
  if (result.signal !== null || result.code === -1) {
    // A run that was ended early still says why when standard error names a
    // sign-in or usage problem; otherwise the way it ended is the sentence.
    const said = detail === "" || events.error !== undefined ? undefined : mapCodexError(detail);
    if (said !== undefined && knownCodexSentences.has(said)) throw new Error(said);
    throw new Error(result.signal !== null ? codexSignalMessage(result.signal) : codexEndedWithoutExitCodeMessage);
  }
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

/** `run` is bound to the review worktree by the caller. */
export async function codexReviewCall(
  model: string,
  effort: ReviewEffort | string,
  request: StructuredCallRequest,
  run: CodexRunner,
): Promise<unknown> {
  const events = readCodexRun(await run(codexReviewArguments(model, effort), composeReviewPrompt(request)));
  return parseAnswer(events.message, request.schemaName);
}

export async function codexChatCall(model: string, request: ChatCallRequest, run: CodexRunner): Promise<string> {
  const events = readCodexRun(await run(codexTaskArguments(model), composeChatTranscript(request)));
  const reply = events.message?.trim() ?? "";
  if (reply === "") throw new Error(codexNoResponseMessage);
  return reply;
}
