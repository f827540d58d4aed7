// Who wants to hear that a sync with credentials has finished (the background
// AI loop, the automatic code review). A listener that fails is logged and
// never turns the sync into a failure, nor keeps the others from running.
import { logWarning } from "../../edge/log";
import type { SyncResult } from "../../github/sync";

export type SyncListener = (result: SyncResult) => unknown;

const syncListeners = new Set<SyncListener>();

export function addSyncListener(listener: SyncListener): () => void {
  // A wrapper per registration, so the same function added twice is two entries.
  const entry: SyncListener = (result) => listener(result);
  syncListeners.add(entry);
  return () => void syncListeners.delete(entry);
}

export function notifySyncListeners(result: SyncResult): void {
  for (const listener of [...syncListeners]) {
    try {
      const outcome = listener(result);
      if (outcome instanceof Promise)
        outcome.catch((error: unknown) => logWarning("an after-sync listener failed", error));
    } catch (error) {
      logWarning("an after-sync listener failed", error);
    }
  }
}
