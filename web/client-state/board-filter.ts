// The board filter: the GitHub search query that decides what the board shows.
import { useSyncExternalStore } from "react";
import { createPublished, pageStorage, readStored, writeStored, type TextStorage } from "./browser-storage";

export const boardFilterStorageKey = "lumbrel:github-review-query:v1";
export const defaultBoardFilter = "is:open user-review-requested:@me";

export interface BoardScope {
  githubSearchQuery?: string;
}

/** An empty filter leaves the key out, never an empty text. */
export function boardScope(filter: string): BoardScope {
  return filter === "" ? {} : { githubSearchQuery: filter };
}

export function createBoardFilterStore(storage: TextStorage | undefined) {
  const current = createPublished(readStored(storage, boardFilterStorageKey) ?? "");
  return {
    get: current.get,
    subscribe: current.subscribe,
    set(text: string) {
      const next = text.trim();
      if (next === current.get()) return;
      writeStored(storage, boardFilterStorageKey, next);
      current.set(next);
    },
  };
}

const store = createBoardFilterStore(pageStorage());

export const getBoardFilter = (): string => store.get();

export function setBoardFilter(text: string): void {
  store.set(text);
}

export function useBoardFilter(): string {
  return useSyncExternalStore(store.subscribe, store.get, store.get);
}
