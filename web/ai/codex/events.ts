// Reading the Codex agent's answer: its JSON event lines, its error texts and
// the shapes a model wraps a JSON answer in.

import { isRecord } from "../../edge/values";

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

/**
 * An event of the older form (agents before the "type" events, 0.29.0
 * among them): {"id": …, "msg": {"type": …, …}}, in the newer form's terms.
 */
function fromOlderForm(event: Record<string, unknown>): Record<string, unknown> | undefined {
  const msg = event.msg;
  if (event.type !== undefined || !isRecord(msg)) return undefined;
  switch (msg.type) {
    case "agent_message":
      return { type: "item.completed", item: { type: "agent_message", text: msg.message } };
    case "exec_command_end": {
      const output =
        typeof msg.aggregated_output === "string"
          ? msg.aggregated_output
          : [msg.stdout, msg.stderr].filter((part) => typeof part === "string" && part !== "").join("");
      const status = msg.exit_code === 0 ? "completed" : "failed";
      return {
        type: "item.completed",
        item: { type: "command_execution", status, aggregated_output: output },
      };
    }
    case "error":
      return { type: "error", message: msg.message };
    // A retry the agent makes ("…; retrying 1/5 in 181ms…"): no failure, and
    // this form ends a good turn with no completion event to outweigh it.
    case "stream_error":
      return { type: "retry", message: msg.message };
    case "task_complete":
      return { type: "turn.completed" };
    case "exec_command_begin":
      return { type: "item.started", item: { type: "command_execution" } };
    default:
      return undefined;
  }
}

/** One JSON object per line; lines that are not JSON objects are skipped. Both event forms are read. */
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
    event = fromOlderForm(event) ?? event;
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

/** What a run says it is doing, from its latest event line. */
export interface CodexActivity {
  readonly sentence: string;
  /** It only waits for the network to reach its model service. */
  readonly waitingForNetwork: boolean;
}

const reconnecting = /^reconnecting\.*\s*(\d+)\s*\/\s*(\d+)/i;

export function codexActivity(line: string): CodexActivity | undefined {
  let event: unknown;
  try {
    event = JSON.parse(line.trim());
  } catch {
    return undefined;
  }
  if (!isRecord(event)) return undefined;
  event = fromOlderForm(event) ?? event;
  if (!isRecord(event)) return undefined;
  const working = { sentence: "Codex is working on the answer.", waitingForNetwork: false };
  if (event.type === "error" && typeof event.message === "string") {
    if (/waiting for network/i.test(event.message)) {
      return { sentence: "Codex is waiting for the network to reach its model service.", waitingForNetwork: true };
    }
    const retry = reconnecting.exec(event.message);
    if (retry) {
      return {
        sentence: `Codex lost its connection to the model service and is retrying (${retry[1]} of ${retry[2]}).`,
        waitingForNetwork: false,
      };
    }
    return working;
  }
  if (event.type === "retry" && typeof event.message === "string") {
    const retry = /retrying (\d+)\s*\/\s*(\d+)/i.exec(event.message);
    if (retry) {
      return {
        sentence: `Codex lost its connection to the model service and is retrying (${retry[1]} of ${retry[2]}).`,
        waitingForNetwork: false,
      };
    }
  }
  const item = event.item;
  if ((event.type === "item.started" || event.type === "item.completed") && isRecord(item)) {
    if (item.type === "command_execution") {
      return { sentence: "Codex is reading the code in its sandbox.", waitingForNetwork: false };
    }
    return working;
  }
  return typeof event.type === "string" ? working : undefined;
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
export const codexUpdateCommand = "npm install -g @openai/codex@latest";

/** An agent older than the oldest whose events the app reads. */
export function codexOutdatedMessage(version: string): string {
  return `This Codex CLI is too old for this app: it is version ${version}. Update it with \`${codexUpdateCommand}\` in a terminal, then try again.`;
}

/** A per-minute limit of the model service, told apart from a plan's usage limit. */
export function codexSlowDownMessage(retryAfter?: string): string {
  return `The model service asks Codex to slow down (rate limit reached for the moment). ${
    retryAfter === undefined ? "Wait a minute" : `Wait about ${retryAfter}`
  }, then try again.`;
}

export const codexUnreachableMessage =
  "Codex cannot reach its model service: it waited 2 minutes for the network and was stopped. Check this computer's internet connection, a proxy or firewall, and the model provider's address in Codex's config.toml, then try again.";

export function codexUnreachableAfter(limitMs: number): string {
  const minutes = limitMs / 60_000;
  const seconds = Math.max(1, Math.round(limitMs / 1000));
  const span = Number.isInteger(minutes)
    ? `${minutes} minute${minutes === 1 ? "" : "s"}`
    : `${seconds} second${seconds === 1 ? "" : "s"}`;
  return codexUnreachableMessage.replace("2 minutes", span);
}

// "try again in 20s", "Please try again in 1.5 seconds", "try again in 2m".
const tryAgainIn = /try again in (\d+(?:\.\d+)?)\s*(ms|milliseconds?|s|sec|seconds?|m|min|minutes?)\b/i;

function retryAfterOf(detail: string): string | undefined {
  const match = tryAgainIn.exec(detail);
  if (!match) return undefined;
  const amount = Number(match[1]);
  const unit = (match[2] ?? "s").toLowerCase();
  const seconds =
    unit.startsWith("ms") || unit.startsWith("milli") ? amount / 1000 : unit.startsWith("m") ? amount * 60 : amount;
  const whole = Math.max(1, Math.ceil(seconds));
  if (whole >= 120 && whole % 60 === 0) return `${whole / 60} minutes`;
  return whole === 1 ? "1 second" : `${whole} seconds`;
}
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
  // A plan's own limit says "usage limit"; a bare 429 or "rate limit" is the
  // model service's per-minute limit, which passes in seconds.
  if (has("usage limit")) return codexUsageLimitMessage;
  if (has("rate limit", "429", "too many requests")) return codexSlowDownMessage(retryAfterOf(detail));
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
