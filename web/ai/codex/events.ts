// Reading the Codex agent's answer: its JSON event lines, its error texts and
// the shapes a model wraps a JSON answer in.

export interface CodexEvents {
  /** The last agent message, if any. */
  readonly message?: string;
  /**
   * Why the turn failed: the message of its failure, else the last error
   * notice when the turn never completed. The agent also writes notices (a
   * reconnect while it retries a broken stream) in turns that then complete.
   */
  readonly error?: string;
  /** The commands the agent ran, in order. */
  readonly commands?: readonly CodexCommand[];
}

/** A command the agent ran in its sandbox. */
export interface CodexCommand {
  readonly status: string;
  readonly output: string;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** One JSON object per line; lines that are not JSON objects are skipped. */
export function parseCodexEvents(stdout: string): CodexEvents {
  let message: string | undefined;
  let notice: string | undefined;
  let failure: string | undefined;
  let completed = false;
  const commands: CodexCommand[] = [];
  for (const raw of stdout.split("\n")) {
    const line = raw.trim();
    if (!line.startsWith("{")) continue;
    let event: unknown;
    try {
      event = JSON.parse(line);
    } catch {
      continue;
    }
    if (!isRecord(event)) continue;
    if (event.type === "item.completed") {
      const item = event.item;
      if (!isRecord(item)) continue;
      if (item.type === "agent_message" && typeof item.text === "string") message = item.text;
      if (item.type === "command_execution") {
        commands.push({
          status: typeof item.status === "string" ? item.status : "",
          output: typeof item.aggregated_output === "string" ? item.aggregated_output : "",
        });
      }
    } else if (event.type === "error") {
      if (typeof event.message === "string") notice = event.message;
    } else if (event.type === "turn.failed") {
      const reason = event.error;
      if (isRecord(reason) && typeof reason.message === "string" && reason.message !== "") failure = reason.message;
    } else if (event.type === "turn.completed") {
      completed = true;
    }
  }
  const error = failure ?? (completed ? undefined : notice);
  return {
    ...(message === undefined ? {} : { message }),
    ...(error === undefined ? {} : { error }),
    ...(commands.length === 0 ? {} : { commands }),
  };
}

/** The `error.message` of an error text that is itself JSON, else the text unchanged. */
export function innerErrorMessage(text: string): string {
  try {
    const parsed: unknown = JSON.parse(text);
    if (isRecord(parsed) && isRecord(parsed.error) && typeof parsed.error.message === "string") {
      return parsed.error.message;
    }
  } catch {
    // Not JSON: the text is the detail.
  }
  return text;
}

export const codexNotSignedInMessage = "Codex is not signed in. Run `codex login` in a terminal, then try again.";
export const codexUsageLimitMessage =
  "Codex reports your plan's usage limit is reached. Wait for the window to reset and try again.";
export const codexTooOldMessage =
  "This Codex CLI is too old for the selected model. Upgrade Codex, then try the review again.";
export const codexSilentFailureMessage = "Codex failed without an error message. Try again.";

// "Not logged in", and a ChatGPT sign-in whose token could not be refreshed
// (expired, already used or revoked) all ask the user to sign in again.
const signInNeedles = [
  "login",
  "logged in",
  "unauthorized",
  "401",
  "not signed in",
  "auth",
  "sign in again",
  "refresh token",
  "access token",
];

/** One user sentence for an error text of the agent (plain substring tests, in order). */
export function mapCodexError(text: string): string {
  const detail = innerErrorMessage(text);
  const lower = detail.toLowerCase();
  const has = (...needles: string[]) => needles.some((needle) => lower.includes(needle));
  if (has("not supported when using codex with a chatgpt account")) {
    return `Codex rejected the model for ChatGPT-plan accounts. Pick a plan-supported model in Settings. (${detail})`;
  }
  if (has(...signInNeedles)) return codexNotSignedInMessage;
  if (has("usage limit", "rate limit", "429")) return codexUsageLimitMessage;
  if (has("requires a newer version of codex", "upgrade to the latest app", "upgrade to the latest cli")) {
    return codexTooOldMessage;
  }
  if (detail !== "") return `Codex error: ${detail}`;
  return codexSilentFailureMessage;
}

const fencedBlock = /^```(?:json)?\s*\n([\s\S]*)\n```$/;

/** The content of one fenced block that is the whole trimmed text, else the trimmed text. */
export function stripCodeFence(text: string): string {
  const trimmed = text.trim();
  const match = fencedBlock.exec(trimmed);
  return match ? (match[1] ?? "") : trimmed;
}

/** {"<schemaName>": {...}} answers the inner object; anything else is answered as it is. */
export function unwrapNamedAnswer(value: unknown, schemaName: string): unknown {
  if (!isRecord(value)) return value;
  const keys = Object.keys(value);
  if (keys.length !== 1 || keys[0] !== schemaName) return value;
  const inner = value[schemaName];
  return typeof inner === "object" && inner !== null ? inner : value;
}
