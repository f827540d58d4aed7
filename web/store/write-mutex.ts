// The data layer's one write lock: a promise chain that runs the few
// multi-statement writes one at a time, in call order. Not re-entrant: work
// that holds the lock must not ask for it again.

import type { Database } from "./database";

export type PromiseMutex = <T>(database: Database | undefined, work: () => Promise<T>) => Promise<T>;

export function createPromiseMutex(): PromiseMutex {
  let tail: Promise<void> = Promise.resolve();
  return async <T>(_database: Database | undefined, work: () => Promise<T>): Promise<T> => {
    const previous = tail;
    let release!: () => void;
    tail = new Promise<void>((resolve) => {
      release = resolve;
    });
    try {
      // The tail never rejects, yet a holder must never be kept out by one that did.
      await previous.catch(() => undefined);
      return await work();
    } finally {
      release();
    }
  };
}

/** Page-wide; orders its holders only among themselves. */
export const writeMutex: PromiseMutex = createPromiseMutex();
