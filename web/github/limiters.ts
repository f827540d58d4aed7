// Stand-ins for the Bottleneck limiters of Octokit's throttling plugin. Each
// Bottleneck step waits for a timer turn (setTimeout 0, which a web view
// clamps to 4 ms once timers nest), and every request passes several of them.
// These keep what the plugin asks of its limiters (a concurrency cap, retries
// after the wait its "failed" handler answers) with promise steps only.

import type Bottleneck from "bottleneck";

type Task = (...args: unknown[]) => unknown;

interface JobOptions {
  /** 0 for the plugin's retries: they do not take a slot. */
  readonly weight?: number;
}

/** Bottleneck's schedule arguments: ([options,] task, ...args). */
function jobOf(args: readonly unknown[]): { options: JobOptions; task: Task; rest: unknown[] } {
  const at = args.findIndex((arg) => typeof arg === "function");
  if (at < 0) throw new TypeError("A limiter was given no task to schedule.");
  const options = at > 0 && typeof args[0] === "object" && args[0] !== null ? (args[0] as JobOptions) : {};
  return { options, task: args[at] as Task, rest: args.slice(at + 1) };
}

interface ScheduleOnly {
  schedule(...args: unknown[]): Promise<unknown>;
}

function groupOf(limiterFor: () => ScheduleOnly): Bottleneck.Group {
  const limiters = new Map<string, ScheduleOnly>();
  const key = (id = "") => {
    let limiter = limiters.get(id);
    if (!limiter) {
      limiter = limiterFor();
      limiters.set(id, limiter);
    }
    return limiter;
  };
  return { key } as unknown as Bottleneck.Group;
}

/** A group whose limiters let every job through at once. */
export function unpacedGroup(): Bottleneck.Group {
  return groupOf(() => ({
    schedule: (...args) => {
      const { task, rest } = jobOf(args);
      return Promise.resolve().then(() => task(...rest));
    },
  }));
}

/** A group whose limiters run at most `maxConcurrent` jobs at a time, the others in arrival order. */
export function concurrencyGroup(maxConcurrent: number): Bottleneck.Group {
  return groupOf(() => {
    let running = 0;
    const waiting: (() => void)[] = [];
    const release = () => {
      running -= 1;
      waiting.shift()?.();
    };
    return {
      schedule(...args) {
        const { options, task, rest } = jobOf(args);
        const run = () => Promise.resolve().then(() => task(...rest));
        if ((options.weight ?? 1) <= 0) return run();
        return new Promise((resolve, reject) => {
          const start = () => {
            running += 1;
            run().then(resolve, reject).finally(release);
          };
          if (running < maxConcurrent) start();
          else waiting.push(start);
        });
      },
    };
  });
}

export interface FailedInfo {
  readonly args: unknown[];
  readonly options: JobOptions;
  readonly retryCount: number;
}

type FailedListener = (error: unknown, info: FailedInfo) => unknown;

/**
 * A limiter that only retries: when a job fails, its "failed" listeners are
 * asked, and the first number one answers is the wait in milliseconds before
 * the job runs again (Bottleneck's contract); no number fails the job.
 */
export function retryingLimiter(): Bottleneck {
  const listeners: FailedListener[] = [];
  const retryAfter = async (error: unknown, info: FailedInfo): Promise<number | undefined> => {
    const answers = await Promise.all(
      listeners.map(async (listener) => {
        try {
          return await listener(error, info);
        } catch {
          // As Bottleneck does: a listener that throws asks for no retry.
          return undefined;
        }
      }),
    );
    const answer = answers.find((value) => value !== null && value !== undefined);
    return answer === undefined ? undefined : ~~(answer as number);
  };
  const limiter = {
    on(event: string, listener: FailedListener) {
      if (event === "failed") listeners.push(listener);
      return limiter;
    },
    async schedule(...args: unknown[]) {
      const { options, task, rest } = jobOf(args);
      for (let retryCount = 0; ; retryCount += 1) {
        try {
          return await task(...rest);
        } catch (error) {
          const wait = await retryAfter(error, { args: rest, options, retryCount });
          if (wait === undefined) throw error;
          await new Promise((resolve) => setTimeout(resolve, Math.max(0, wait)));
        }
      }
    },
  };
  return limiter as unknown as Bottleneck;
}
