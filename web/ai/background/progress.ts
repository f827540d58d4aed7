// The page's one background AI progress, which the dashboard header and the
// settings view show, and the settings view's way into the mounted loop.
import { useSyncExternalStore } from "react";
import { createPublished } from "../../turn/browser-storage";
import type { BackgroundAiProgress } from "./loop";

const idle: BackgroundAiProgress = Object.freeze({ kind: "idle" });
const progress = createPublished<BackgroundAiProgress>(idle);

export const getBackgroundAiProgress = (): BackgroundAiProgress => progress.get();
export const subscribeBackgroundAiProgress = (listener: () => void): (() => void) => progress.subscribe(listener);

export function publishBackgroundAiProgress(next: BackgroundAiProgress): void {
  progress.set(next);
}

export function useBackgroundAiProgress(): BackgroundAiProgress {
  return useSyncExternalStore(progress.subscribe, progress.get, progress.get);
}

export const hardRegenerateNotReadyMessage = "Background dashboard generation is not ready yet.";
export const noOpenReviewsMessage = "There are no open reviews to brief right now.";

type HardRegenerate = () => void;
let registered: HardRegenerate | undefined;

/** The mounted hook's forced dashboard; the returned function removes it if it is still this one. */
export function registerHardRegenerate(regenerate: HardRegenerate): () => void {
  registered = regenerate;
  return () => {
    if (registered === regenerate) registered = undefined;
  };
}

/** Places a forced dashboard without briefs on the mounted loop and returns at once. */
export async function hardRegenerateDashboard(): Promise<void> {
  if (!registered) throw new Error(hardRegenerateNotReadyMessage);
  registered();
}
