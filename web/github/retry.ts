// The client's retry of server errors, as Octokit's plugin-retry does it (the
// same statuses, attempts and waits, and GraphQL's "Something went wrong"
// answers), without its limiter: the plugin schedules every request through a
// new Bottleneck, whose steps each wait for a timer turn (4 ms apiece in a web
// view once timers nest), so every request sat idle for several of them.

import type { Octokit } from "@octokit/core";
import { RequestError } from "@octokit/request-error";
import { retryingLimiter, type FailedInfo } from "./limiters";

export interface RetryOptions {
  /** Statuses never retried. */
  readonly doNotRetry?: readonly number[];
  /** Retries after the first attempt; 3. */
  readonly retries?: number;
  /** One unit of the waits (1, 4, 9 … units), in milliseconds; 1000. */
  readonly retryAfterBaseValue?: number;
}

type RetryState = { retries?: number; retryAfter?: number; retryCount?: number };

interface FailedRequest {
  readonly status?: number;
  readonly request?: { request?: { retries?: number; retryAfter?: number } };
}

const serverTrouble = /Something went wrong while executing your query/;

export function retryServerErrors(octokit: Octokit, octokitOptions: { retry?: RetryOptions } & object): void {
  const doNotRetry = octokitOptions.retry?.doNotRetry ?? [400, 401, 403, 404, 410, 422, 451];
  const retries = octokitOptions.retry?.retries ?? 3;
  const retryAfterBaseValue = octokitOptions.retry?.retryAfterBaseValue ?? 1000;

  // Marks a failure worth another attempt with how many and after how long.
  const markRetry = (error: unknown, options: { request?: unknown }): never => {
    const failed = error as FailedRequest;
    if (!failed?.request?.request || (failed.status ?? 0) < 400 || doNotRetry.includes(failed.status ?? 0)) {
      throw error;
    }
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
      if (~~(marked?.retries ?? 0) > info.retryCount) return ~~(marked?.retryAfter ?? 0) * retryAfterBaseValue;
      return undefined;
    });
    return limiter.schedule(async (): Promise<Awaited<ReturnType<typeof request>>> => {
      const response = await request(options);
      const errors = (response.data as { errors?: { message?: unknown }[] } | null)?.errors;
      const message = errors?.[0]?.message;
      if (typeof message === "string" && serverTrouble.test(message)) {
        return markRetry(new RequestError(message, 500, { request: options, response }), options);
      }
      return response;
    });
  });
}
