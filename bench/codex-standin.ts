// A local stand-in for the model behind the Codex agent: the Responses API
// over server-sent events. Each case is its own path prefix
// ("/<case>/v1/responses"), so one server answers every case and counts the
// requests of each.

import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";

export interface StandinRequest {
  readonly path: string;
  readonly body: Record<string, unknown>;
}

export interface Standin {
  readonly origin: string;
  /** What a route answers as the agent's message (a structured call's JSON, a chat reply). */
  answerWith(route: string, text: string): void;
  requests(route: string): StandinRequest[];
  close(): Promise<void>;
}

function sse(response: ServerResponse, events: Record<string, unknown>[], end = true): void {
  response.writeHead(200, { "content-type": "text/event-stream", "cache-control": "no-cache" });
  for (const event of events) response.write(`event: ${String(event.type)}\ndata: ${JSON.stringify(event)}\n\n`);
  if (end) response.end();
}

const usage = {
  input_tokens: 10,
  input_tokens_details: { cached_tokens: 0 },
  output_tokens: 5,
  output_tokens_details: { reasoning_tokens: 0 },
  total_tokens: 15,
};

function completed(id: string, items: Record<string, unknown>[]): Record<string, unknown>[] {
  return [
    { type: "response.created", response: { id } },
    ...items.map((item, index) => ({ type: "response.output_item.done", output_index: index, item })),
    { type: "response.completed", response: { id, usage } },
  ];
}

let messageCount = 0;
function message(text: string): Record<string, unknown> {
  messageCount += 1;
  return {
    type: "message",
    role: "assistant",
    id: `msg_${messageCount}`,
    content: [{ type: "output_text", text, annotations: [] }],
  };
}

// The shell tool the agent offers, with arguments in that tool's shape.
function shellCall(body: Record<string, unknown>): Record<string, unknown> {
  const tools = Array.isArray(body.tools) ? (body.tools as Record<string, unknown>[]) : [];
  const names = tools.map((tool) => String(tool.name ?? tool.type ?? ""));
  const command = "ls -la";
  const [name, args] = names.includes("exec_command")
    ? ["exec_command", { cmd: command }]
    : names.includes("shell_command")
      ? ["shell_command", { command }]
      : ["shell", { command: ["bash", "-lc", command] }];
  return { type: "function_call", id: "fc_1", call_id: "call_1", name, arguments: JSON.stringify(args) };
}

function hasToolOutput(body: Record<string, unknown>): boolean {
  const input = Array.isArray(body.input) ? (body.input as Record<string, unknown>[]) : [];
  return input.some((item) => item.type === "function_call_output");
}

async function readBody(request: IncomingMessage): Promise<Record<string, unknown>> {
  let text = "";
  for await (const chunk of request) text += String(chunk);
  try {
    return JSON.parse(text) as Record<string, unknown>;
  } catch {
    return {};
  }
}

function refuse(response: ServerResponse, status: number, error: Record<string, unknown>): void {
  response.writeHead(status, { "content-type": "application/json" });
  response.end(JSON.stringify({ error }));
}

export async function startStandin(): Promise<Standin> {
  const seen = new Map<string, StandinRequest[]>();
  const answers = new Map<string, string>();
  const server: Server = createServer((request, response) => {
    void (async () => {
      const body = await readBody(request);
      const path = request.url ?? "/";
      // "/<case>~<anything>/..." answers as <case>; its requests are counted apart.
      const routeName = path.split("/")[1] ?? "";
      const caseName = routeName.split("~")[0] ?? "";
      const list = seen.get(routeName) ?? [];
      list.push({ path, body });
      seen.set(routeName, list);
      const text = answers.get(routeName) ?? "OK";

      // The sign-in's token refresh, refused as for a refresh token used twice.
      if (path.endsWith("/oauth/token")) {
        return refuse(response, 401, { code: "refresh_token_reused", message: "refresh token already used" });
      }
      if (!path.endsWith("/responses")) return refuse(response, 404, { message: `no ${path} here` });
      const calls = list.filter((entry) => entry.path.endsWith("/responses")).length;
      switch (caseName) {
        case "retried-stream":
          // The first stream breaks before its completion; the agent retries.
          if (calls === 1) {
            sse(response, [{ type: "response.created", response: { id: "resp_broken" } }], false);
            response.destroy();
            return;
          }
          return sse(response, completed("resp_retry", [message(text)]));
        case "unauthorized":
        case "refused-refresh":
          return refuse(response, 401, { message: "Invalid token", type: "invalid_request_error" });
        case "rate-limited":
          return refuse(response, 429, { message: "Rate limit reached for requests", type: "rate_limit_exceeded" });
        case "per-minute":
          // The per-minute limit of an API key, with the short wait it asks for.
          response.setHeader("retry-after", "2");
          return refuse(response, 429, {
            message:
              "Rate limit reached for standin-model in organization org-standin on requests per min (RPM): Limit 3, Used 3, Requested 1. Please try again in 2s.",
            type: "requests",
            code: "rate_limit_exceeded",
          });
        case "sandbox-command":
          return sse(response, completed(`resp_${calls}`, [hasToolOutput(body) ? message(text) : shellCall(body)]));
        default:
          return sse(response, completed(`resp_${calls}`, [message(text)]));
      }
    })();
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    answerWith: (caseName, text) => answers.set(caseName, text),
    requests: (caseName) => seen.get(caseName) ?? [],
    close: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
