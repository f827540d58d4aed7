// What the background AI loop is doing, for the dashboard header and the
// settings page, and the hook through which the settings page asks the mounted
// loop for a forced dashboard.
import { useSyncExternalStore } from "react";
import { createPublished } from "./browser-storage";

export type BackgroundAiProgress =
  | { kind: "idle" }
  | { kind: "dashboard" }
  | { kind: "brief"; index: number; total: number }
  | { kind: "error"; message: string };

const progress = createPublished<BackgroundAiProgress>({ kind: "idle" });

export const getBackgroundAiProgress = (): BackgroundAiProgress => progress.get();
export const subscribeBackgroundAiProgress = (listener: () => void): (() => void) => progress.subscribe(listener);

export function publishBackgroundAiProgress(next: BackgroundAiProgress): void {
  progress.set(next);
}

export function useBackgroundAiProgress(): BackgroundAiProgress {
  return useSyncExternalStore(progress.subscribe, progress.get, progress.get);
}

export function backgroundProgressLabel(current: BackgroundAiProgress): string {
  switch (current.kind) {
    case "idle":
      return "";
    case "error":
      return "Background updates paused after an error; the next sync retries.";
    case "dashboard":
      return "Updating the dashboard in the background...";
    case "brief":
      return `Updating briefs ${current.index} of ${current.total} in the background...`;
  }
}

type HardRegenerate = () => Promise<void> | void;
let registered: HardRegenerate | undefined;

/** The mounted loop registers itself; the returned function removes it if it is still the loop's own. */
export function registerHardRegenerate(handler: HardRegenerate): () => void {
  registered = handler;
  return () => {
    if (registered === handler) registered = undefined;
  };
}

/** Places a forced dashboard run with the mounted loop; returns once it is placed. */
export async function hardRegenerateDashboard(): Promise<void> {
  if (!registered) throw new Error("Background dashboard generation is not ready yet.");
  await registered();
}
