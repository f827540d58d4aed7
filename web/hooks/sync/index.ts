// The page's sync scheduler and what the views read of the sync.
export { addSyncListener, type SyncListener } from "./sync-listeners";
export { syncStatusLabel, traySyncStatusLabel, type SyncStatusLabelInput } from "./labels";
export { useRetryNotice } from "./use-retry-notice";
export { useGithubSyncScheduler, nextSyncDelay } from "./use-github-sync-scheduler";
export { useSyncMutation } from "./use-sync-mutation";
export { useSyncStatus, type SyncStatusView } from "./use-sync-status";
