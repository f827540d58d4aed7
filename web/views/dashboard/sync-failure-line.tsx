// The last sync's failure, under the header: a board that silently stopped
// syncing would otherwise look up to date, or blame the filter for being empty.
import { Link } from "@tanstack/react-router";
import { AlertTriangle, RotateCcw } from "lucide-react";
import { mergeClassNames } from "../../host/class-names";
import type { PartialSyncStatus, SyncFailureStatus } from "../../store/read-models";
import { Button } from "../kit";
import { focusRing } from "./chips";

export interface SyncFailureLineProps {
  failure: SyncFailureStatus;
  isSyncing: boolean;
  onSyncNow: () => void;
}

/** Failures the user fixes in Settings: the token, the server, a watched repository. */
export function isFixedInSettings(failure: SyncFailureStatus): boolean {
  return failure.kind === "connection" || failure.kind === "repository";
}

function SyncNowButton({ isSyncing, onSyncNow }: { isSyncing: boolean; onSyncNow: () => void }) {
  return (
    <Button type="button" variant="outline" size="sm" disabled={isSyncing} onClick={onSyncNow}>
      <RotateCcw
        className={mergeClassNames("size-3.5", isSyncing && "animate-spin [animation-direction:reverse]")}
        aria-hidden="true"
      />
      Sync with GitHub now
    </Button>
  );
}

export interface SyncPartialLineProps {
  partial: PartialSyncStatus;
  isSyncing: boolean;
  onSyncNow: () => void;
}

/** A sync that kept some pull requests' earlier facts: their CI and reviews may be out of date. */
export function SyncPartialLine({ partial, isSyncing, onSyncNow }: SyncPartialLineProps) {
  return (
    <div
      role="status"
      data-testid="sync-partial-line"
      className="flex flex-wrap items-center gap-x-3 gap-y-2 rounded-xl border border-amber-600/30 bg-amber-50 px-5 py-3 text-sm text-amber-950"
    >
      <AlertTriangle className="size-4 shrink-0" aria-hidden="true" />
      <span className="min-w-0 flex-1">{partial.message}</span>
      <SyncNowButton isSyncing={isSyncing} onSyncNow={onSyncNow} />
    </div>
  );
}

export function SyncFailureLine({ failure, isSyncing, onSyncNow }: SyncFailureLineProps) {
  return (
    <div
      role="alert"
      data-testid="sync-failure-line"
      className="flex flex-wrap items-center gap-x-3 gap-y-2 rounded-xl border border-destructive/20 bg-destructive/5 px-5 py-3 text-sm text-destructive"
    >
      <AlertTriangle className="size-4 shrink-0" aria-hidden="true" />
      <span className="min-w-0 flex-1">
        <span className="font-medium">The last sync failed.</span> {failure.message}
      </span>
      {isFixedInSettings(failure) ? (
        <Link
          to="/settings"
          className={mergeClassNames("rounded-sm font-medium text-foreground underline underline-offset-2", focusRing)}
        >
          Open Settings
        </Link>
      ) : null}
      <SyncNowButton isSyncing={isSyncing} onSyncNow={onSyncNow} />
    </div>
  );
}
