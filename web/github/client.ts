// The authenticated GitHub client every REST and GraphQL request goes through.
// Octokit brings the rate-limit throttling and pagination, retry.ts the retry
// of server errors; this module only sets what the application needs of them.

import { Octokit } from "@octokit/core";
import { paginateRest } from "@octokit/plugin-paginate-rest";
import { throttling } from "@octokit/plugin-throttling";
import type { HostPort } from "../host/shell";
import { createHostExchange, type HostAnswer, type HostExchange } from "./host-fetch";
import { concurrencyGroup, retryingLimiter, unpacedGroup } from "./limiters";
import { malformedAnswerMessage, retryServerErrors } from "./retry";
import { announceRetry } from "./retry-notice";
import { githubEndpoints, type GithubEndpoints } from "../store/settings/github-connection";

export type GithubRequestParameters = Record<string, unknown>;

export interface GithubResponse<T = unknown> {
  readonly data: T;
}

/** What the rest of the application sees of the client. Failures carry `status` and `message`. */
export interface GithubClient {
  /** `route` is a text such as "GET /user" or "POST /graphql". */
  request<T = unknown>(route: string, parameters?: GithubRequestParameters): Promise<GithubResponse<T>>;
  readonly paginate: {
    /** One response per page of a REST list route; stopping early sends no further request. */
    iterator(route: string, parameters?: GithubRequestParameters): AsyncIterable<GithubResponse<unknown>>;
  };
  readonly endpoints: GithubEndpoints;
}

export interface GithubClientOptions {
  readonly token: string;
  readonly apiBaseUrl?: string;
}

/** How requests leave the page. Tests and benchmarks swap these; the application keeps the defaults. */
export interface GithubTransport {
  /** Outside the desktop app only: inside it every request goes through the host, whatever is given. */
  readonly fetch?: typeof fetch;
  /** The host port; where it is available (inside the desktop app) every request goes through it. */
  readonly host?: HostPort;
  /** Time limit of each attempt; 15000 ms. */
  readonly timeoutMs?: number;
  /** One second of the waits GitHub asks for, in milliseconds; 1000. */
  readonly waitUnitMs?: number;
  /** Clients with the same id share the throttling's pacing; "kestrova". */
  readonly throttleId?: string;
  /** The longest rate-limit wait, in seconds of GitHub's, sat out in the background; 60. */
  readonly maxRateLimitWaitSeconds?: number;
}

export const requestTimeoutMs = 15000;
const maxRateLimitRetries = 2;
// A longer wait is a sync that looks stuck: it fails with the reset's time instead.
export const maxRateLimitWaitSeconds = 60;
// The retry's usual list plus 429: the throttling plugin already waits out a
// 429 as a rate limit, and both retrying it would multiply the attempts.
const notRetriedStatuses = [400, 401, 403, 404, 410, 422, 429, 451];

const ClientOctokit = Octokit.plugin(retryServerErrors, throttling, paginateRest);

/**
 * The throttling plugin paces every POST, GraphQL reads included, at one a
 * second through its "write" group. This client sends no writes, and the
 * callers bound their own parallelism, so that group lets requests through at
 * once. Its global cap of ten requests at a time and its retries after rate
 * limits are kept, by limiters that take no timer turns (see limiters.ts);
 * searches keep the plugin's own pacing.
 */
const maxConcurrentRequests = 10;
// Shared, as the plugin's own group is: clients of one throttle id share the cap.
const globalGroup = concurrencyGroup(maxConcurrentRequests);
const writeGroup = unpacedGroup();

export function timeoutMessage(timeoutMs: number): string {
  return `GitHub did not answer within ${timeoutMs / 1000} seconds; the request timed out.`;
}

/** Aborts each attempt after the limit unless the caller brought its own signal. */
function exchangeWithTimeout(base: HostExchange, timeoutMs: number): HostExchange {
  return async (input, init) => {
    if (init?.signal) return base(input, init);
    const signal = AbortSignal.timeout(timeoutMs);
    try {
      return await base(input, { ...init, signal });
    } catch (error) {
      if (signal.aborted) throw new Error(timeoutMessage(timeoutMs), { cause: error });
      throw error;
    }
  };
}

export { malformedAnswerMessage };

/**
 * GitHub's primary rate limit, used up until `resetAtMs`, further off than
 * the client waits in the background. The fields of the refused answer stay.
 */
export class RateLimitUsedUpError extends Error {
  readonly resetAtMs: number;
  readonly status: number;
  readonly request: unknown;
  readonly response: unknown;
  constructor(resetAtMs: number, cause: { message: string; status: number; request?: unknown; response?: unknown }) {
    super(cause.message, { cause });
    this.name = "RateLimitUsedUpError";
    this.resetAtMs = resetAtMs;
    this.status = cause.status;
    this.request = cause.request;
    this.response = cause.response;
  }
}

/** When a primary rate limit of this failure resets, in ms; undefined when it is none. */
export function rateLimitResetMs(error: unknown): number | undefined {
  if (error instanceof RateLimitUsedUpError) return error.resetAtMs;
  const failed = error as { status?: unknown; response?: { headers?: Record<string, unknown>; data?: unknown } } | null;
  if (typeof failed?.status !== "number" || ![403, 429].includes(failed.status)) return undefined;
  const headers = failed.response?.headers ?? {};
  if (headers["x-ratelimit-remaining"] !== "0") return undefined;
  const reset = Number(headers["x-ratelimit-reset"]);
  return Number.isFinite(reset) && reset > 0 ? reset * 1000 : undefined;
}

function outlastingRateLimit(error: unknown, boundSeconds: number, now = Date.now()): unknown {
  const resetAtMs = rateLimitResetMs(error);
  if (resetAtMs === undefined || error instanceof RateLimitUsedUpError) return error;
  if (resetAtMs - now <= boundSeconds * 1000) return error;
  return new RateLimitUsedUpError(resetAtMs, error as ConstructorParameters<typeof RateLimitUsedUpError>[1]);
}

export function foreignOriginMessage(target: string, apiOrigin: string): string {
  return `GitHub pointed a request at ${target}, which is not the configured GitHub API server ${apiOrigin}; the request was not sent and the token stays with ${apiOrigin}.`;
}

// The origin a request of the client goes to: an absolute address (a next-page
// link, the Enterprise GraphQL URL) names its own; a route goes to the base URL.
function requestOrigin(url: string, apiOrigin: string): string {
  if (!/^[a-z][a-z0-9+.-]*:/i.test(url)) return apiOrigin;
  try {
    return new URL(url).origin;
  } catch {
    return url;
  }
}

/** Refuses, before anything is sent, a request to any origin but the API's own. */
function exchangeOnlyTo(base: HostExchange, apiOrigin: string): HostExchange {
  return (input, init) => {
    const url = input instanceof Request ? input.url : String(input);
    const target = requestOrigin(url, apiOrigin);
    if (target !== apiOrigin) return Promise.reject(new Error(foreignOriginMessage(target, apiOrigin)));
    return base(input, init);
  };
}

// Statuses whose answer has no body.
const bodilessStatuses = new Set([101, 103, 204, 205, 304]);

/** A fetch's Response read into the host's form, for the client outside the app. */
function exchangeOverFetch(base: typeof fetch): HostExchange {
  return async (input, init) => {
    const response = await base(input, init);
    const headers: Record<string, string> = {};
    response.headers.forEach((value, name) => {
      headers[name] = value;
    });
    const body = bodilessStatuses.has(response.status) ? "" : await response.text();
    return { status: response.status, url: response.url, headers, body };
  };
}

const jsonTypes = new Set(["application/json", "application/graphql-response+json", "application/scim+json"]);

/**
 * Octokit's reading of an answer, done once with the engine's own JSON.parse:
 * its reader revives every value of the text through a callback (to keep
 * integers beyond 2^53 as BigInts, which nothing here reads), several times
 * the cost of the parse. As Octokit does, JSON that does not parse stays text.
 */
function answerData(answer: HostAnswer): unknown {
  // The host read it already: a JSON body that parses.
  if ("json" in answer) return answer.json;
  const body = answer.body ?? "";
  const contentType = (answer.headers["content-type"] ?? "").toLowerCase();
  if (contentType === "") return body;
  const [type = "", ...parameters] = contentType.split(";").map((part) => part.trim());
  if (jsonTypes.has(type)) {
    try {
      return JSON.parse(body);
    } catch {
      return body;
    }
  }
  const utf8 = parameters.some((parameter) => /^charset="?utf-8"?$/.test(parameter));
  if (type.startsWith("text/") || (utf8 && type !== "application/octet-stream")) return body;
  return new TextEncoder().encode(body).buffer;
}

function bodyText(answer: HostAnswer): string {
  return "json" in answer ? JSON.stringify(answer.json) : (answer.body ?? "");
}

/**
 * What Octokit's fetch wrapper reads of a Response, without building one: the
 * status, the headers (iterated, and `get` by lower-case name) and, since the
 * client asks it not to parse answers itself, `body` as the parsed data.
 * Answers it treats as failures it reads through `text` or `arrayBuffer`.
 */
function octokitFetch(exchange: HostExchange): typeof fetch {
  return (async (input: RequestInfo | URL, init?: RequestInit) => {
    const answer = await exchange(input, init);
    return {
      status: answer.status,
      url: answer.url ?? "",
      headers: new Map(Object.entries(answer.headers)),
      body: bodilessStatuses.has(answer.status) ? null : answerData(answer),
      text: () => Promise.resolve(bodyText(answer)),
      arrayBuffer: () => Promise.resolve(new TextEncoder().encode(bodyText(answer)).buffer),
    };
  }) as unknown as typeof fetch;
}

/** At most two retries, each after a wait of at most `boundSeconds`; the wait is announced. */
function retriesWithin(boundSeconds: number, waitUnitMs: number) {
  return (retryAfter: number, _options: unknown, _octokit: unknown, retryCount: number): boolean => {
    if (retryCount >= maxRateLimitRetries || retryAfter > boundSeconds) return false;
    announceRetry("GitHub's rate limit is used up", retryAfter * waitUnitMs);
    return true;
  };
}

export function createGithubClient(options: GithubClientOptions, transport: GithubTransport = {}): GithubClient {
  const endpoints = githubEndpoints(options.apiBaseUrl);
  const waitUnitMs = transport.waitUnitMs ?? 1000;
  const boundSeconds = transport.maxRateLimitWaitSeconds ?? maxRateLimitWaitSeconds;
  const allowRetries = retriesWithin(boundSeconds, waitUnitMs);
  const apiOrigin = new URL(endpoints.apiBaseUrl).origin;
  // The web view's own fetch would keep GitHub's answers, which vary on the
  // token, in its cache on disk, and serve a pull request's files from there
  // after a push; inside the app no caller may choose it.
  const exchange = exchangeOnlyTo(
    transport.host?.available()
      ? createHostExchange(transport.host.call, apiOrigin, { readJson: true })
      : exchangeOverFetch(
          transport.fetch ?? ((input: RequestInfo | URL, init?: RequestInit) => globalThis.fetch(input, init)),
        ),
    apiOrigin,
  );
  const octokit = new ClientOctokit({
    auth: options.token,
    baseUrl: endpoints.apiBaseUrl,
    request: {
      fetch: octokitFetch(exchangeWithTimeout(exchange, transport.timeoutMs ?? requestTimeoutMs)),
      parseSuccessResponseBody: false,
    },
    retry: { doNotRetry: notRetriedStatuses, retryAfterBaseValue: waitUnitMs },
    // "global" and "retryLimiter" are read from these options like "write",
    // though the plugin's types leave them out. Were a later version to
    // ignore them, its own Bottleneck limiters would serve, only slower.
    throttle: Object.assign(
      {
        id: transport.throttleId ?? "kestrova",
        onRateLimit: allowRetries,
        onSecondaryRateLimit: allowRetries,
        write: writeGroup,
        retryAfterBaseValue: waitUnitMs,
      },
      { global: globalGroup, retryLimiter: retryingLimiter() },
    ),
  });

  // Outside the retries: a refused origin is final, and the paging ends with it.
  octokit.hook.before("request", (options) => {
    const target = requestOrigin(String(options.url ?? ""), apiOrigin);
    if (target !== apiOrigin) throw new Error(foreignOriginMessage(target, apiOrigin));
  });

  return {
    endpoints,
    async request<T>(route: string, parameters: GithubRequestParameters = {}) {
      // GraphQL does not live under an Enterprise server's "/api/v3".
      const target = route === "POST /graphql" ? `POST ${endpoints.graphqlUrl}` : route;
      try {
        const response = await octokit.request(target, parameters);
        return { data: response.data as T };
      } catch (error) {
        throw outlastingRateLimit(error, boundSeconds);
      }
    },
    paginate: {
      async *iterator(route: string, parameters: GithubRequestParameters = {}) {
        try {
          for await (const response of octokit.paginate.iterator(route, parameters)) {
            yield { data: response.data as unknown };
          }
        } catch (error) {
          throw outlastingRateLimit(error, boundSeconds);
        }
      },
    },
  };
}
