// Local storage that may be missing or refuse (storage off, quota): reads fall
// back to nothing, writes are dropped, and either logs a warning.
import { logWarning } from "../edge/log";

export interface TextStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export function pageStorage(): TextStorage | undefined {
  if (typeof window === "undefined") return undefined;
  try {
    return window.localStorage;
  } catch (error) {
    logWarning("local storage is not available", error);
    return undefined;
  }
}

export function readStored(storage: TextStorage | undefined, key: string): string | null {
  if (!storage) return null;
  try {
    return storage.getItem(key);
  } catch (error) {
    logWarning(`could not read ${key} from local storage`, error);
    return null;
  }
}

export function writeStored(storage: TextStorage | undefined, key: string, value: string): void {
  if (!storage) return;
  try {
    storage.setItem(key, value);
  } catch (error) {
    logWarning(`could not write ${key} to local storage; the change holds for this page only`, error);
  }
}

/** A value with subscribers, published synchronously. */
export function createPublished<T>(initial: T) {
  let value = initial;
  const listeners = new Set<() => void>();
  return {
    get: () => value,
    set(next: T) {
      value = next;
      for (const listener of [...listeners]) listener();
    },
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
  };
}
