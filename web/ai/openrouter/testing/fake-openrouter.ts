// A fake of OpenRouter's chat-completions endpoint for tests: a fetch-API
// handler, used as the injected fetch in Node tests and behind an HTTPS server
// end to end. It checks each request as the app must send it (path, bearer
// key, title header, body members, the schema format) and serves the scripted
// answers in order: completions, failing statuses, a dropped connection or no
// answer at all.

import { isRecord } from "../../../edge/values";

export const fakeOpenRouterPath = "/api/v1/chat/completions";

export type FakeOpenRouterAnswer =
  /** A completion whose first choice carries this content (`null` leaves it out). */
  | { readonly content: string | null }
  /** A completion with no choices. */
  | { readonly noChoices: true }
  /** Any status and body (an object is sent as JSON, a text as it is). */
  | { readonly status: number; readonly body: unknown }
  /** The connection breaks: no HTTP answer. */
  | { readonly networkFailure: true }
  /** No answer until the request is aborted. */
  | { readonly hang: true };

export interface FakeOpenRouterRequest {
  readonly method: string;
  readonly url: string;
  readonly headers: Record<string, string>;
  readonly body: unknown;
}

const corsHeaders = {
  "access-control-allow-origin": "*",
  "access-control-allow-methods": "POST, OPTIONS",
  "access-control-allow-headers": "Authorization, Content-Type, Accept, X-OpenRouter-Title, HTTP-Referer",
  "access-control-max-age": "600",
};

function json(status: number, body: unknown): Response {
  return new Response(typeof body === "string" ? body : JSON.stringify(body), {
    status,
    headers: { "content-type": "application/json", ...corsHeaders },
  });
}

/** What is wrong with a request body, or undefined. */
function bodyProblem(body: unknown): string | undefined {
  if (!isRecord(body)) return "the body is not a JSON object";
  const keys = Object.keys(body).sort().join(",");
  const structured = "response_format" in body;
  const expectedKeys = structured ? "messages,model,response_format,stream" : "messages,model,stream";
  if (keys !== expectedKeys) return `unexpected body members ${keys}`;
  if (typeof body.model !== "string" || body.model === "") return "no model";
  if (body.stream !== false) return "stream must be false";
  const messages = body.messages;
  if (!Array.isArray(messages) || messages.length < 2) return "too few messages";
  for (const [index, message] of messages.entries()) {
    if (!isRecord(message) || typeof message.content !== "string") return `message ${index} has no text content`;
    const role = message.role;
    if (index === 0 ? role !== "system" : role !== "user" && role !== "assistant")
      return `message ${index} has role ${String(role)}`;
  }
  if (structured) {
    if (messages.length !== 2 || (messages[1] as Record<string, unknown>).role !== "user")
      return "a structured call sends system and user";
    const format = body.response_format;
    if (!isRecord(format) || format.type !== "json_schema" || !isRecord(format.json_schema))
      return "no json_schema format";
    const { name, strict, schema } = format.json_schema;
    if (typeof name !== "string" || !/^[a-z_]+$/.test(name)) return "no schema name";
    if (strict !== true) return "the schema is not strict";
    if (!isRecord(schema)) return "no schema";
  }
  return undefined;
}

export class FakeOpenRouter {
  readonly requests: FakeOpenRouterRequest[] = [];
  private answers: FakeOpenRouterAnswer[] = [];

  constructor(readonly apiKey = "sk-or-v1-fake-key") {}

  /** The next requests' answers, in order; once they run out, every answer is a completion of "{}". */
  script(...answers: FakeOpenRouterAnswer[]): void {
    this.answers = [...answers];
  }

  /** The endpoint as a fetch function; Node tests inject it as the client's transport. */
  readonly fetch = async (input: string, init: RequestInit): Promise<Response> => {
    const answer = await this.handle(new Request(input, init), init.signal ?? undefined);
    if (answer === "network-failure") throw new TypeError("fetch failed");
    return answer;
  };

  /** `signal` ends a hanging answer; the request's own when left out. */
  async handle(request: Request, signal: AbortSignal = request.signal): Promise<Response | "network-failure"> {
    const url = new URL(request.url);
    if (request.method === "OPTIONS") return new Response(null, { status: 204, headers: corsHeaders });
    const text = await request.text();
    let body: unknown = text;
    try {
      body = JSON.parse(text);
    } catch {
      // recorded as text
    }
    const headers: Record<string, string> = {};
    request.headers.forEach((value, name) => {
      headers[name] = value;
    });
    this.requests.push({ method: request.method, url: request.url, headers, body });

    if (request.method !== "POST" || url.pathname !== fakeOpenRouterPath) {
      return json(404, { error: { message: `fake: no route ${request.method} ${url.pathname}`, code: 404 } });
    }
    if (headers.authorization !== `Bearer ${this.apiKey}`) {
      return json(401, { error: { message: "No auth credentials found", code: 401 } });
    }
    const problem =
      headers["x-openrouter-title"] !== "Kestrova"
        ? "the title header is missing"
        : !(headers["content-type"] ?? "").startsWith("application/json")
          ? "the body is not declared as JSON"
          : bodyProblem(body);
    if (problem !== undefined) return json(400, { error: { message: `fake: ${problem}`, code: 400 } });

    const answer = this.answers.shift() ?? { content: "{}" };
    if ("networkFailure" in answer) return "network-failure";
    if ("hang" in answer) {
      return new Promise<never>((_, reject) => {
        const fail = () => reject(signal.reason ?? new DOMException("aborted", "AbortError"));
        if (signal.aborted) fail();
        signal.addEventListener("abort", fail);
      });
    }
    if ("status" in answer) return json(answer.status, answer.body);
    const model = (body as { model: string }).model;
    const choices =
      "noChoices" in answer
        ? []
        : [
            {
              index: 0,
              finish_reason: "stop",
              message: { role: "assistant", ...(answer.content === null ? {} : { content: answer.content }) },
            },
          ];
    return json(200, {
      id: `gen-fake-${this.requests.length}`,
      object: "chat.completion",
      created: 1_700_000_000,
      model,
      choices,
      usage: { prompt_tokens: 10, completion_tokens: 5, total_tokens: 15 },
    });
  }
}
