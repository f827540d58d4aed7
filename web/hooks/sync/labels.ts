// The two texts built from the sync status: the dashboard header's label and the tray's status line.
import { formatRelativeAge } from "../../turn/inbox";

export interface SyncStatusLabelInput {
  isSyncing: boolean;
  lastSyncedAt?: string;
  /** Pull requests the last sync could not refresh: the label does not call them fresh. */
  notRefreshed?: number;
  /** While a request waits for its next attempt, what it waits for ("GitHub did not answer; trying again in 4 s"). */
  retryNotice?: string;
  tokenConfigured: boolean;
  isStatusLoading?: boolean;
  /** The newest run failed: the age is then the last success's, and says so. */
  lastFailed?: boolean;
  now?: Date;
}

export function syncStatusLabel(input: SyncStatusLabelInput): string {
  const { isSyncing, retryNotice, notRefreshed = 0 } = input;
  if (isSyncing) return retryNotice ?? "syncing with GitHub…";
  const label = syncedLabel(input);
  if (notRefreshed <= 0 || !input.lastSyncedAt) return label;
  return `${label}, except ${notRefreshed === 1 ? "1 pull request" : `${notRefreshed} pull requests`}`;
}

function syncedLabel({
  lastSyncedAt,
  tokenConfigured,
  isStatusLoading = false,
  lastFailed = false,
  now = new Date(),
}: SyncStatusLabelInput): string {
  if (isStatusLoading) return "checking recent syncs…";
  if (!tokenConfigured) return "local data only";
  if (!lastSyncedAt) return "not synced yet";
  const synced = lastFailed ? "last synced" : "synced";
  const minutes = Math.floor(Math.max(0, now.getTime() - Date.parse(lastSyncedAt)) / 60_000);
  if (!(minutes >= 1)) return `${synced} just now`;
  if (minutes < 60) return `${synced} ${minutes}m ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${synced} ${hours}h ago`;
  return `${synced} ${Math.floor(hours / 24)}d ago`;
}

export function traySyncStatusLabel({
  isSyncing,
  lastSyncedAt,
  failedAt,
  failureMessage,
  partialMessage,
  now = Date.now(),
}: {
  isSyncing: boolean;
  lastSyncedAt?: string;
  /** When the newest run failed, while no run has succeeded since. */
  failedAt?: string;
  /** The failed run's sentence. */
  failureMessage?: string;
  /** The sentence of a newest run that could not refresh every pull request. */
  partialMessage?: string;
  now?: number;
}): string {
  if (isSyncing) return "Syncing with GitHub…";
  if (failedAt) {
    const failed = `Sync failed · ${formatRelativeAge(failedAt, now)}`;
    return failureMessage ? `${failed}: ${failureMessage}` : failed;
  }
  if (partialMessage) return partialMessage;
  if (lastSyncedAt) {
    const time = new Date(lastSyncedAt).toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit" });
    return `Last synced ${time}`;
  }
  return "Not synced yet";
}
