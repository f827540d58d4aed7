// The last sync's failure, under the header: a board that silently stopped
// syncing would otherwise look up to date, or blame the filter for being empty.
import { Link } from "@tanstack/react-router";
import { AlertTriangle, RotateCcw } from "lucide-react";
import type { ReactNode } from "react";
import { mergeClassNames } from "../../edge/class-names";
import type { PartialSyncStatus, SyncFailureStatus } from "../../store/read-models";
import { Button } from "../kit";
import { SentenceWithTokenLink } from "../kit/sentence-with-token-link";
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

/** The line under the header: its sentence, then the ways out, and always "Sync with GitHub now". */
function SyncLine(props: {
  role: "alert" | "status";
  testId: string;
  tone: string;
  isSyncing: boolean;
  onSyncNow: () => void;
  children: ReactNode;
}) {
  return (
    <div
      role={props.role}
      data-testid={props.testId}
      className={mergeClassNames(
        "flex flex-wrap items-center gap-x-3 gap-y-2 rounded-xl border px-5 py-3 text-sm",
        props.tone,
      )}
    >
      <AlertTriangle className="size-4 shrink-0" aria-hidden="true" />
      {props.children}
      <SyncNowButton isSyncing={props.isSyncing} onSyncNow={props.onSyncNow} />
    </div>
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
    <SyncLine
      role="status"
      testId="sync-partial-line"
      tone="border-amber-600/30 bg-amber-50 text-amber-950"
      isSyncing={isSyncing}
      onSyncNow={onSyncNow}
    >
      <span className="min-w-0 flex-1">{partial.message}</span>
    </SyncLine>
  );
}

export function SyncFailureLine({ failure, isSyncing, onSyncNow }: SyncFailureLineProps) {
  return (
    <SyncLine
      role="alert"
      testId="sync-failure-line"
      tone="border-destructive/20 bg-destructive/5 text-destructive"
      isSyncing={isSyncing}
      onSyncNow={onSyncNow}
    >
      <span className="min-w-0 flex-1">
        <span className="font-medium">The last sync failed.</span> <SentenceWithTokenLink text={failure.message} />
      </span>
      {isFixedInSettings(failure) ? (
        <Link
          to="/settings"
          className={mergeClassNames("rounded-sm font-medium text-foreground underline underline-offset-2", focusRing)}
        >
          Open Settings
        </Link>
      ) : null}
    </SyncLine>
  );
}
