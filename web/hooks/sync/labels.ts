// The two texts built from the sync status: the dashboard header's label and the tray's status line.
import { formatRelativeAge } from "../../turn/inbox";

export interface SyncStatusLabelInput {
  isSyncing: boolean;
  lastSyncedAt?: string;
  tokenConfigured: boolean;
  isStatusLoading?: boolean;
  /** The newest run failed: the age is then the last success's, and says so. */
  lastFailed?: boolean;
  now?: Date;
}

export function syncStatusLabel({
  isSyncing,
  lastSyncedAt,
  tokenConfigured,
  isStatusLoading = false,
  lastFailed = false,
  now = new Date(),
}: SyncStatusLabelInput): string {
  if (isSyncing) return "syncing with GitHub…";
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
  now = Date.now(),
}: {
  isSyncing: boolean;
  lastSyncedAt?: string;
  /** When the newest run failed, while no run has succeeded since. */
  failedAt?: string;
  now?: number;
}): string {
  if (isSyncing) return "Syncing with GitHub…";
  if (failedAt) return `Sync failed · ${formatRelativeAge(failedAt, now)}`;
  if (lastSyncedAt) {
    const time = new Date(lastSyncedAt).toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit" });
    return `Last synced ${time}`;
  }
  return "Not synced yet";
}
