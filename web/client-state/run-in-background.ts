// Whether closing the window leaves the app running in the tray. The choice is
// the page's: it lives in local storage and the tray link pushes it to the host
// at every start, since the host always starts in background mode.
import { useSyncExternalStore } from "react";
import { createPublished, pageStorage, readStored, writeStored, type TextStorage } from "./browser-storage";

export const runInBackgroundStorageKey = "lumbrel:run-in-background:v1";

/** On unless the stored text is exactly "false". */
export function parseStoredRunInBackground(text: string | null): boolean {
  return text !== "false";
}

export function createRunInBackgroundStore(storage: TextStorage | undefined) {
  const current = createPublished({
    enabled: parseStoredRunInBackground(readStored(storage, runInBackgroundStorageKey)),
  });
  return {
    get: () => current.get().enabled,
    subscribe: current.subscribe,
    set(enabled: boolean) {
      if (enabled === current.get().enabled) return;
      writeStored(storage, runInBackgroundStorageKey, enabled ? "true" : "false");
      current.set({ enabled });
    },
  };
}

export const runInBackgroundStore = createRunInBackgroundStore(pageStorage());

export function setRunInBackground(enabled: boolean): void {
  runInBackgroundStore.set(enabled);
}

export function useRunInBackground(): boolean {
  return useSyncExternalStore(runInBackgroundStore.subscribe, runInBackgroundStore.get, runInBackgroundStore.get);
}
