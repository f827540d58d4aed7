import { useIsMutating, useMutationState, useQuery } from "@tanstack/react-query";
import { getDesktopSyncStatus } from "../../frame/data-layer/wrappers";
import { queryKeys, syncMutationKey } from "../../frame/query-keys";
import { boardScope, useBoardFilter } from "../../turn/board-filter";
import type { SyncResult } from "../sync";
import { useSyncMutation } from "./use-sync-mutation";

export interface SyncStatusView {
  lastSyncedAt?: string;
  isStatusLoading: boolean;
  isSyncing: boolean;
  syncError?: unknown;
  syncNow: () => void;
  syncQuery: (filter: string) => Promise<SyncResult>;
}

export const syncStatusQuery = () => ({ queryKey: queryKeys.syncStatus(), queryFn: () => getDesktopSyncStatus() });

export function useSyncStatus(): SyncStatusView {
  const filter = useBoardFilter();
  const status = useQuery(syncStatusQuery());
  const pending = useIsMutating({ mutationKey: syncMutationKey });
  const states = useMutationState({ filters: { mutationKey: syncMutationKey }, select: (mutation) => mutation.state });
  const latest = states[states.length - 1];
  const mutation = useSyncMutation();
  return {
    lastSyncedAt: status.data?.lastSyncedAt,
    isStatusLoading: status.isLoading,
    isSyncing: pending > 0,
    syncError: latest?.status === "error" ? latest.error : undefined,
    syncNow: () => mutation.mutate({ ...boardScope(filter), force: true }),
    syncQuery: (text: string) => mutation.mutateAsync({ ...boardScope(text.trim()), force: true }),
  };
}
