// The OpenRouter provider: chat completions over HTTPS straight from the page,
// with the user's own key. A new client per call, no retries, one request.

import { isAutomation } from "../../edge/shell";
import { isRecord, parseJson } from "../../edge/values";
import type { ChatMessage, StructuredCallRequest } from "../types";

export const openRouterBaseUrl = "https://openrouter.ai/api/v1";
/**
 * End-to-end tests put their fake OpenRouter on a free port under the real
 * host name and store its base here; only automation mode reads it, and only
 * a port of OpenRouter's own host is taken.
 */
export const openRouterTestBaseKey = "kestrova:test:openrouter-base-url";
const testBasePattern = /^https:\/\/openrouter\.ai:[1-9][0-9]{0,4}\/api\/v1$/;

/** The base the page's requests go to: OpenRouter's, or in automation mode the test's port of it. */
export function openRouterBase(automation = isAutomation()): string {
  if (!automation) return openRouterBaseUrl;
  let stored: string | null = null;
  try {
    stored = globalThis.localStorage?.getItem(openRouterTestBaseKey) ?? null;
  } catch {
    // No storage: the real address.
  }
  return stored !== null && testBasePattern.test(stored) ? stored : openRouterBaseUrl;
}
export const openRouterAppTitle = "Kestrova";
/** A hung request must not stall the background loops until the page reloads. */
export const openRouterTimeLimitMs = 120_000;

export const openRouterUnreachableMessage = "Could not reach OpenRouter. Check your network connection and try again.";
export const openRouterTimedOutMessage = "OpenRouter did not answer within 120 seconds. Try again.";
export const openRouterEmptyMessage = "OpenRouter returned an empty response. Try again.";
export const openRouterInvalidJsonMessage =
  "OpenRouter returned a response that was not valid JSON. Try again or switch models.";

export type Fetch = (input: string, init: RequestInit) => Promise<Response>;

/** Why a request failed: no HTTP answer at all, or an answer with a failing status. */
export type OpenRouterFailure =
  | { readonly kind: "network"; readonly timedOut: boolean }
  | { readonly kind: "status"; readonly status: number; readonly body: string };

export class OpenRouterRequestError extends Error {
  constructor(readonly failure: OpenRouterFailure) {
    super(mapOpenRouterError(failure));
    this.name = "OpenRouterRequestError";
  }
}

/** The trimmed `error.message` of a JSON body, when it has one with something in it. */
function errorDetail(body: unknown): string | undefined {
  if (!isRecord(body) || !isRecord(body.error) || typeof body.error.message !== "string") return undefined;
  const message = body.error.message.trim();
  return message === "" ? undefined : message;
}

/** One user sentence for a failed request. */
export function mapOpenRouterError(failure: OpenRouterFailure): string {
  if (failure.kind === "network") return failure.timedOut ? openRouterTimedOutMessage : openRouterUnreachableMessage;
  switch (failure.status) {
    case 401:
      return "OpenRouter rejected the API key. Check the key in Settings.";
    case 402:
      return "OpenRouter reports insufficient credits on your account.";
    case 429:
      return "OpenRouter rate limit reached. Wait a moment and try again.";
  }
  const detail = errorDetail(parseJson(failure.body));
  return detail !== undefined
    ? `OpenRouter error: ${detail}`
    : `OpenRouter request failed with status ${failure.status}.`;
}

export interface OpenRouterClientOptions {
  readonly fetch?: Fetch;
  readonly timeLimitMs?: number;
}

export interface OpenRouterClient {
  /** The parsed chat completion of a successful answer; fails with an OpenRouterRequestError. */
  chatCompletion(body: Record<string, unknown>): Promise<Record<string, unknown>>;
}

const pageFetch: Fetch = (input, init) => globalThis.fetch(input, init);

export function createOpenRouterClient(apiKey: string, options: OpenRouterClientOptions = {}): OpenRouterClient {
  const send = options.fetch ?? pageFetch;
  const limit = options.timeLimitMs ?? openRouterTimeLimitMs;
  return {
    async chatCompletion(body) {
      const timer = new AbortController();
      const timeout = setTimeout(() => timer.abort(), limit);
      let status: number;
      let text: string;
      try {
        const response = await send(`${openRouterBase()}/chat/completions`, {
          method: "POST",
          headers: {
            Authorization: `Bearer ${apiKey}`,
            "X-OpenRouter-Title": openRouterAppTitle,
            "Content-Type": "application/json",
            Accept: "application/json",
          },
          body: JSON.stringify(body),
          signal: timer.signal,
        });
        status = response.status;
        text = await response.text();
      } catch {
        // The error's own text may name the address or worse; the sentence is enough.
        throw new OpenRouterRequestError({ kind: "network", timedOut: timer.signal.aborted });
      } finally {
        clearTimeout(timeout);
      }
      const parsed = parseJson(text);
      if (status >= 200 && status <= 299) {
        // A success that carries an error object is a failure of the gateway.
        const detail = errorDetail(parsed);
        if (detail !== undefined) {
          throw new OpenRouterRequestError({
            kind: "status",
            status: 502,
            body: JSON.stringify({ error: { message: detail } }),
          });
        }
        if (isRecord(parsed)) return parsed;
      }
      throw new OpenRouterRequestError({ kind: "status", status, body: text });
    },
  };
}

/** The `content` of the first choice's message, as it came. */
function firstContent(completion: Record<string, unknown>): unknown {
  const choices = completion.choices;
  if (!Array.isArray(choices)) return undefined;
  const first: unknown = choices[0];
  if (!isRecord(first) || !isRecord(first.message)) return undefined;
  return first.message.content;
}

export async function openRouterStructuredCall(
  apiKey: string,
  model: string,
  request: StructuredCallRequest,
  options?: OpenRouterClientOptions,
): Promise<unknown> {
  const completion = await createOpenRouterClient(apiKey, options).chatCompletion({
    model,
    messages: [
      { role: "system", content: request.system },
      { role: "user", content: request.user },
    ],
    response_format: {
      type: "json_schema",
      json_schema: { name: request.schemaName, strict: true, schema: request.schema },
    },
    stream: false,
  });
  const content = firstContent(completion);
  if (typeof content !== "string" || content === "") throw new Error(openRouterEmptyMessage);
  try {
    return JSON.parse(content) as unknown;
  } catch {
    throw new Error(openRouterInvalidJsonMessage);
  }
}

export async function openRouterChatCall(
  apiKey: string,
  model: string,
  system: string,
  messages: readonly ChatMessage[],
  options?: OpenRouterClientOptions,
): Promise<string> {
  const completion = await createOpenRouterClient(apiKey, options).chatCompletion({
    model,
    messages: [{ role: "system", content: system }, ...messages.map((m) => ({ role: m.role, content: m.content }))],
    stream: false,
  });
  const content = firstContent(completion);
  const reply = typeof content === "string" ? content.trim() : "";
  if (reply === "") throw new Error(openRouterEmptyMessage);
  return reply;
}
