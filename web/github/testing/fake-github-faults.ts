// The faults a test arms on the fake GitHub: rate limits as GitHub answers
// them, failing statuses, a connection that fails, a slow answer; each for the
// requests it matches, as many times as it was armed.

import type { RestAnswer } from "./fake-github-rest";

export type FakeFault =
  /** 403 (or 429) with x-ratelimit-remaining 0 and a reset time. */
  | { readonly kind: "primary-rate-limit"; readonly status?: 403 | 429; readonly resetInSeconds?: number }
  /** 403 (or 429) with GitHub's secondary-limit message and Retry-After. */
  | { readonly kind: "secondary-rate-limit"; readonly status?: 403 | 429; readonly retryAfterSeconds?: number }
  /** 200 with a RATE_LIMITED GraphQL error, as GitHub answers an exhausted GraphQL budget. */
  | { readonly kind: "graphql-rate-limit"; readonly resetInSeconds?: number }
  | { readonly kind: "status"; readonly status: number; readonly message?: string }
  /** The connection fails before any answer. */
  | { readonly kind: "network-error" }
  /** Wait, then answer normally. */
  | { readonly kind: "delay"; readonly ms: number };

export interface FaultMatch {
  readonly method?: string;
  /** Matched against the path below the API root. */
  readonly path?: string | RegExp;
  readonly operationName?: string;
}

interface ArmedFault {
  readonly match: FaultMatch;
  readonly fault: FakeFault;
  remaining: number;
}

/** What a fault is matched on: the request as the fake recorded it. */
interface FaultTarget {
  readonly method: string;
  readonly path: string;
  readonly operationName?: string;
}

const rateLimitDocs = "https://docs.github.com/rest/overview/rate-limits-for-the-rest-api";

export function sleep(ms: number, signal: AbortSignal | null | undefined): Promise<void> {
  if (ms <= 0) return signal?.aborted ? Promise.reject(signal.reason) : Promise.resolve();
  return new Promise((resolve, reject) => {
    if (signal?.aborted) {
      reject(signal.reason);
      return;
    }
    const timer = setTimeout(() => {
      signal?.removeEventListener("abort", onAbort);
      resolve();
    }, ms);
    const onAbort = () => {
      clearTimeout(timer);
      reject(signal?.reason);
    };
    signal?.addEventListener("abort", onAbort, { once: true });
  });
}

export function pathMatches(pattern: string | RegExp | undefined, path: string): boolean {
  if (pattern === undefined) return true;
  return typeof pattern === "string" ? pattern === path : pattern.test(path);
}

/** The armed faults, each taken by the first requests it matches. */
export class FaultList {
  private readonly armed: ArmedFault[] = [];

  inject(match: FaultMatch, fault: FakeFault, times: number): void {
    this.armed.push({ match, fault, remaining: times });
  }

  clear(): void {
    this.armed.length = 0;
  }

  /** The first armed fault that matches the request, counted down. */
  take(record: FaultTarget): FakeFault | undefined {
    const armed = this.armed.find(
      (candidate) =>
        candidate.remaining > 0 &&
        (candidate.match.method === undefined || candidate.match.method === record.method) &&
        pathMatches(candidate.match.path, record.path) &&
        (candidate.match.operationName === undefined || candidate.match.operationName === record.operationName),
    );
    if (!armed) return undefined;
    armed.remaining -= 1;
    if (armed.remaining === 0) this.armed.splice(this.armed.indexOf(armed), 1);
    return armed.fault;
  }
}

/** The answer a fault gives; undefined once a delay has passed and the request goes on. */
export async function faultAnswer(fault: FakeFault, signal: AbortSignal): Promise<RestAnswer | undefined> {
  const nowSeconds = Math.floor(Date.now() / 1000);
  switch (fault.kind) {
    case "delay":
      await sleep(fault.ms, signal);
      return undefined;
    case "network-error":
      throw new TypeError("fetch failed", { cause: new Error("connect ECONNREFUSED (fake)") });
    case "status":
      return {
        status: fault.status,
        body: {
          message: fault.message ?? (fault.status >= 500 ? "Server Error" : "Error"),
          documentation_url: "https://docs.github.com/rest",
        },
      };
    case "primary-rate-limit":
      return {
        status: fault.status ?? 403,
        headers: {
          "x-ratelimit-remaining": "0",
          "x-ratelimit-used": "5000",
          "x-ratelimit-reset": String(nowSeconds + (fault.resetInSeconds ?? 0)),
        },
        body: {
          message:
            "API rate limit exceeded for user ID 1. If you reach out to GitHub Support for help, please include the request ID FAKE.",
          documentation_url: rateLimitDocs,
        },
      };
    case "secondary-rate-limit":
      return {
        status: fault.status ?? 403,
        headers: { "retry-after": String(fault.retryAfterSeconds ?? 1) },
        body: {
          message:
            "You have exceeded a secondary rate limit. Please wait a few minutes before you try again. If you reach out to GitHub Support for help, please include the request ID FAKE.",
          documentation_url: `${rateLimitDocs}#about-secondary-rate-limits`,
        },
      };
    case "graphql-rate-limit":
      return {
        status: 200,
        headers: {
          "x-ratelimit-remaining": "0",
          "x-ratelimit-resource": "graphql",
          "x-ratelimit-reset": String(nowSeconds + (fault.resetInSeconds ?? 0)),
        },
        body: {
          errors: [
            {
              type: "RATE_LIMITED",
              code: "graphql_rate_limit",
              message: "API rate limit already exceeded for user ID 1.",
            },
          ],
        },
      };
  }
}
