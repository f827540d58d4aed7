// The client's retry of server errors, as Octokit's plugin-retry does it (the
// same attempts and waits, and GraphQL's "Something went wrong" answers), but
// only of what another attempt can mend: 5xx, lost connections and answers
// cut short, never a 4xx. Without its limiter: the plugin schedules every
// request through a new Bottleneck, whose steps each wait for a timer turn
// (4 ms apiece in a web view once timers nest), so every request sat idle for
// several of them. GraphQL's HTTP 200 answer of a used-up budget leaves here
// as the 403 the throttling waits out.

import type { Octokit } from "@octokit/core";
import { RequestError } from "@octokit/request-error";
import { retryingLimiter, type FailedInfo } from "./limiters";
import { announceRetry } from "./retry-notice";

export interface RetryOptions {
  /** Statuses never retried. */
  readonly doNotRetry?: readonly number[];
  /** Retries after the first attempt; 3. */
  readonly retries?: number;
  /** One unit of the waits (1, 4, 9 … units), in milliseconds; 1000. */
  readonly retryAfterBaseValue?: number;
}

export const malformedAnswerMessage = "GitHub sent an answer that is not valid JSON.";

type RetryState = { retries?: number; retryAfter?: number; retryCount?: number };

interface FailedRequest {
  readonly status?: number;
  readonly request?: { request?: { retries?: number; retryAfter?: number } };
}

const serverTrouble = /Something went wrong while executing your query/;

// Failures another attempt cannot mend: a name that does not resolve and a
// certificate that is refused stay so for the next seconds.
const lastingNoAnswer =
  /could not resolve|ENOTFOUND|name or service not known|resolve host|certificate|CERT_|self[- ]signed/i;

interface AnswerShape {
  readonly status: number;
  readonly headers: Record<string, unknown>;
  readonly data: unknown;
}

/** Octokit hands a JSON answer it cannot parse on as its raw text (a cut or damaged body). */
function isUnparsedJson(response: AnswerShape): boolean {
  if (response.status === 204 || response.status === 205 || typeof response.data !== "string") return false;
  const contentType = String(response.headers["content-type"] ?? "").toLowerCase();
  return /^application\/(?:[\w.+-]*\+)?json\b/.test(contentType);
}

/** GraphQL's HTTP 200 answer to a used-up budget, which carries its limit in the body only. */
function isGraphqlRateLimited(data: unknown): boolean {
  const errors = (data as { errors?: unknown } | null)?.errors;
  return Array.isArray(errors) && errors.some((error) => (error as { type?: unknown } | null)?.type === "RATE_LIMITED");
}

function graphqlRateLimitError(options: object, response: AnswerShape): RequestError {
  const errors = (response.data as { errors?: { message?: unknown }[] }).errors ?? [];
  const said = errors.find((error) => typeof error?.message === "string")?.message;
  const message = typeof said === "string" ? said : "GitHub's GraphQL rate limit is used up.";
  // As a 403 with its headers, the throttling's rate-limit handling waits for its reset.
  const headers = { "x-ratelimit-remaining": "0", ...response.headers } as Record<string, string>;
  return new RequestError(message, 403, {
    request: options as ConstructorParameters<typeof RequestError>[2]["request"],
    response: { ...(response as object), status: 403, url: "", headers, data: response.data },
  });
}
/** Why a request waits for its next attempt: GitHub answered with a failure, or did not answer at all. */
export function retryReason(error: unknown): string {
  const failed = error as { response?: { status?: unknown }; message?: unknown } | undefined;
  const answer = failed?.response;
  if (answer === undefined) return "GitHub did not answer";
  if (failed?.message === malformedAnswerMessage) return "GitHub's answer was cut off or damaged";
  const status = typeof answer.status === "number" ? answer.status : undefined;
  // GraphQL's "Something went wrong" comes with HTTP 200: the server failed all the same.
  return status !== undefined && status >= 500 ? `GitHub's server failed (HTTP ${status})` : "GitHub's server failed";
}

export function retryServerErrors(octokit: Octokit, octokitOptions: { retry?: RetryOptions } & object): void {
  const doNotRetry = octokitOptions.retry?.doNotRetry ?? [400, 401, 403, 404, 410, 422, 451];
  const retries = octokitOptions.retry?.retries ?? 3;
  const retryAfterBaseValue = octokitOptions.retry?.retryAfterBaseValue ?? 1000;

  // Marks a failure worth another attempt with how many and after how long.
  const markRetry = (error: unknown, options: { request?: unknown }): never => {
    const failed = error as FailedRequest & { response?: unknown; message?: unknown };
    // A 4xx is GitHub's answer to this request, and stays the same when asked again.
    if (!failed?.request?.request || (failed.status ?? 0) < 500 || doNotRetry.includes(failed.status ?? 0)) {
      throw error;
    }
    if (failed.response === undefined && lastingNoAnswer.test(String(failed.message ?? ""))) throw error;
    failed.request.request = {
      ...failed.request.request,
      retries: (options.request as RetryState).retries ?? retries,
      retryAfter: (((options.request as RetryState).retryCount ?? 0) + 1) ** 2,
    };
    throw error;
  };

  octokit.hook.error("request", (error, options) => markRetry(error, options));
  octokit.hook.wrap("request", (request, options) => {
    const limiter = retryingLimiter();
    limiter.on("failed", (error: unknown, info: FailedInfo) => {
      const marked = (error as FailedRequest).request?.request;
      (options.request as RetryState).retryCount = info.retryCount + 1;
      if (~~(marked?.retries ?? 0) <= info.retryCount) return undefined;
      const wait = ~~(marked?.retryAfter ?? 0) * retryAfterBaseValue;
      announceRetry(retryReason(error), wait);
      return wait;
    });
    return limiter.schedule(async (): Promise<Awaited<ReturnType<typeof request>>> => {
      const response = await request(options);
      if (isUnparsedJson(response)) {
        return markRetry(new RequestError(malformedAnswerMessage, 500, { request: options, response }), options);
      }
      if (isGraphqlRateLimited(response.data)) throw graphqlRateLimitError(options, response);
      const errors = (response.data as { errors?: { message?: unknown }[] } | null)?.errors;
      const message = errors?.[0]?.message;
      if (typeof message === "string" && serverTrouble.test(message)) {
        return markRetry(new RequestError(message, 500, { request: options, response }), options);
      }
      return response;
    });
  });
}
