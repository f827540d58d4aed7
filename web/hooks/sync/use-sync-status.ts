import { useIsMutating, useMutationState, useQuery, type MutationState } from "@tanstack/react-query";
import { syncMutationKey } from "../query-keys";
import { syncStatusQuery } from "../queries";
import { boardScope, useBoardFilter } from "../../client-state/board-filter";
import type { SyncRequest, SyncResult } from "../../github/sync";
import { failureSentence } from "../../edge/errors";
import type { PartialSyncStatus, SyncFailureStatus } from "../../store/read-models";
import { useSyncMutation } from "./use-sync-mutation";

export interface SyncStatusView {
  lastSyncedAt?: string;
  /**
   * The newest run's failure while it concerns the board as it is: one of the
   * current filter, or a connection failure, which every filter meets.
   */
  lastFailure?: SyncFailureStatus;
  /** The newest run stored every pull request but could not refresh some of them. */
  partial?: PartialSyncStatus;
  isStatusLoading: boolean;
  isSyncing: boolean;
  syncError?: unknown;
  syncNow: () => void;
  syncQuery: (filter: string) => Promise<SyncResult>;
}

export function useSyncStatus(): SyncStatusView {
  const filter = useBoardFilter();
  const status = useQuery(syncStatusQuery());
  const pending = useIsMutating({ mutationKey: syncMutationKey });
  const states = useMutationState({
    filters: { mutationKey: syncMutationKey },
    select: (mutation) => mutation.state as MutationState<SyncResult, unknown, SyncRequest>,
  });
  const latest = states[states.length - 1];
  const mutation = useSyncMutation();
  return {
    lastSyncedAt: status.data?.lastSyncedAt,
    lastFailure: failureOfBoard(shownFailure(status.data?.lastFailure, unrecordedFailure(latest)), filter),
    partial: status.data?.partial,
    isStatusLoading: status.isLoading,
    isSyncing: pending > 0,
    syncError: latest?.status === "error" ? latest.error : undefined,
    syncNow: () => mutation.mutate({ ...boardScope(filter), force: true }),
    syncQuery: (text: string) => mutation.mutateAsync({ ...boardScope(text.trim()), force: true }),
  };
}

/**
 * The stored failure, unless it kept no sentence of its own: a run whose
 * record could not be written (a damaged store takes the record's table and
 * not the run's) is then told by this page's failed sync, which has it.
 */
function shownFailure(
  stored: SyncFailureStatus | undefined,
  page: SyncFailureStatus | undefined,
): SyncFailureStatus | undefined {
  if (stored?.generic && page) return page;
  return stored ?? page;
}

export function failureOfBoard(failure: SyncFailureStatus | undefined, filter: string): SyncFailureStatus | undefined {
  if (!failure) return undefined;
  return failure.kind === "connection" || failure.githubSearchQuery === filter.trim() ? failure : undefined;
}

const failureKinds: readonly string[] = [
  "connection",
  "repository",
  "server",
  "other",
] satisfies SyncFailureStatus["kind"][];

/**
 * The page's newest sync, when it failed: a failure the store could not
 * record (its settings could not be read, so no run began, or the store
 * itself stopped answering) would otherwise leave the board saying it synced.
 */
export function unrecordedFailure(
  state: MutationState<SyncResult, unknown, SyncRequest> | undefined,
): SyncFailureStatus | undefined {
  if (state?.status !== "error") return undefined;
  const { error } = state;
  // A failed run's sentence carries its kind (the frame does not load the sync's own classes).
  const kind = typeof error === "object" && error !== null ? (error as { kind?: unknown }).kind : undefined;
  return {
    message: failureSentence(error, "The sync with GitHub failed."),
    kind: typeof kind === "string" && failureKinds.includes(kind) ? (kind as SyncFailureStatus["kind"]) : "other",
    failedAt: new Date(state.submittedAt).toISOString(),
    githubSearchQuery: (state.variables?.githubSearchQuery ?? "").trim(),
  };
}
