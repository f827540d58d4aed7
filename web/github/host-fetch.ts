// The GitHub client's requests inside the desktop app go through the host's
// HTTP plugin rather than the web view's network stack: the host keeps its
// connections (the web view opens a new TLS connection for every POST), has no
// HTTP cache (a forced sync must see GitHub's current answers), and sends
// nothing outside the API's own origin.

import { z } from "zod";
import type { HostCall } from "../host/shell";
import { compileSchema } from "../host/compiled-schema";

export const answerSchema = z.object({
  status: z.number().int(),
  url: z.string().optional(),
  headers: z.record(z.string(), z.string()),
  // The body as text, or, when asked for, a JSON body as its value.
  body: z.string().optional(),
  json: z.unknown().optional(),
});
const answerCheck = compileSchema(answerSchema);

let nextRequest = 0;

function abortError(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException("The request was aborted.", "AbortError");
}

async function bodyText(body: BodyInit | null | undefined): Promise<string | undefined> {
  if (body === undefined || body === null) return undefined;
  if (typeof body === "string") return body;
  return new Response(body).text();
}

/**
 * The host's answer as it comes: the status, the last address, lower-case
 * header names, and the body as text or (`readJson`) as the JSON value it holds.
 */
export type HostAnswer = z.infer<typeof answerSchema>;

/** A request as fetch takes one, answered with the host's answer instead of a Response. */
export type HostExchange = (input: RequestInfo | URL, init?: RequestInit) => Promise<HostAnswer>;

function headersOf(given: HeadersInit | undefined): Record<string, string> {
  const headers: Record<string, string> = {};
  // The GitHub client hands a plain record of texts; only other forms need a Headers object.
  if (given && !(given instanceof Headers) && !Array.isArray(given)) {
    for (const [name, value] of Object.entries(given)) {
      const key = name.toLowerCase();
      headers[key] = key in headers ? `${headers[key]}, ${value}` : String(value);
    }
    return headers;
  }
  new Headers(given).forEach((value, name) => {
    headers[name] = value;
  });
  return headers;
}

/**
 * Sends every request through "http:fetch", allowed to reach `origin` only
 * (without one, the request's own origin: redirects then still stay on it).
 * Aborting the signal cancels the host's request.
 */
export function createHostExchange(
  call: HostCall,
  origin?: string,
  { readJson = false }: { readonly readJson?: boolean } = {},
): HostExchange {
  return async (input, init = {}) => {
    const request = input instanceof Request ? input : undefined;
    const url = request ? request.url : String(input);
    const signal = init.signal ?? request?.signal ?? undefined;
    const headers = headersOf(init.headers ?? request?.headers);
    const body = await bodyText(init.body ?? (request ? await request.text() : undefined));
    if (signal?.aborted) throw abortError(signal);

    nextRequest += 1;
    const id = `github-${nextRequest}`;
    const sent = call(
      "http:fetch",
      {
        id,
        url,
        origin: origin ?? new URL(url).origin,
        method: (init.method ?? request?.method ?? "GET").toUpperCase(),
        headers,
        ...(body !== undefined && body !== "" ? { body } : {}),
        ...(readJson ? { readJson } : {}),
      },
      answerCheck,
    );
    if (!signal) return sent;
    return new Promise<HostAnswer>((resolve, reject) => {
      const onAbort = () => {
        void call("http:cancel", { id }).catch(() => undefined);
        reject(abortError(signal));
      };
      signal.addEventListener("abort", onAbort, { once: true });
      sent.then(resolve, reject).finally(() => signal.removeEventListener("abort", onAbort));
    });
  };
}
