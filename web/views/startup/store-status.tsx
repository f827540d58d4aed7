// What the frame shows about the local database itself: the page that stands
// in for every view when the store could not be opened, and the line that
// tells what this start did with a damaged file.
import { DatabaseZap, RotateCcw, X } from "lucide-react";
import { useState, useSyncExternalStore } from "react";
import { onStoreDamage, storeDamage } from "../../edge/store-damage";
import { failureSentence } from "../../edge/errors";
import { Button } from "../kit";

export const storeFailureHeading = "Kestrova could not open its local database";
const storeFailureFallback = "The local database could not be opened.";

/** Stands in for every view: nothing can be read or saved without the store. */
export function StoreFailureView({ error }: { error: unknown }) {
  const message = failureSentence(error, storeFailureFallback);
  // A newer version's store opens the same way every time: trying again cannot
  // help. Its error's name is the data layer's "NewerStoreError".
  const canRetry = !(error instanceof Error && error.name === "NewerStoreError");
  return (
    <section className="mx-auto flex max-w-2xl flex-col gap-4 px-[30px] py-10">
      <div className="flex items-center gap-3">
        <span className="flex size-9 items-center justify-center rounded-lg bg-destructive/10 text-destructive">
          <DatabaseZap className="size-4" aria-hidden="true" />
        </span>
        <h1 className="text-xl font-semibold">{storeFailureHeading}</h1>
      </div>
      <p role="alert" className="text-sm break-words text-foreground">
        {message}
      </p>
      {canRetry ? (
        <div>
          {/* A new page runs the whole open again, which the host also retries. */}
          <Button variant="outline" onClick={() => window.location.reload()}>
            <RotateCcw aria-hidden="true" />
            Try again
          </Button>
        </div>
      ) : null}
    </section>
  );
}

/** This start's sentence about a set-aside database, until the user dismisses it. */
export function StoreNoticeLine({ notice }: { notice: string }) {
  const [dismissed, setDismissed] = useState(false);
  if (dismissed) return null;
  return (
    <div
      role="status"
      className="flex w-full items-start justify-between gap-3 border-b border-amber-300/60 bg-amber-50 px-[30px] py-3 text-sm text-amber-950"
    >
      <span className="min-w-0 break-words">{notice}</span>
      <Button variant="outline" className="h-8 shrink-0 text-xs" onClick={() => setDismissed(true)}>
        <X className="size-3.5" aria-hidden="true" />
        Dismiss
      </Button>
    </div>
  );
}

/** The sentence once a statement met a damaged file, or undefined. */
export function useStoreDamage(): string | undefined {
  return useSyncExternalStore(onStoreDamage, storeDamage);
}

/**
 * Shown on every view once a statement met a damaged file. Only the user's
 * choice loads the page anew, so nothing they are still writing is lost.
 */
export function StoreDamageLine({ sentence }: { sentence: string }) {
  return (
    <div
      role="alert"
      className="flex w-full items-start justify-between gap-3 border-b border-destructive/20 bg-destructive/5 px-[30px] py-3 text-sm text-destructive"
    >
      <span className="min-w-0 break-words">{sentence}</span>
      {/* A new page loads the store again, and the host keeps the damaged file aside first. */}
      <Button variant="outline" className="h-8 shrink-0 text-xs" onClick={() => window.location.reload()}>
        <RotateCcw className="size-3.5" aria-hidden="true" />
        Start a new database
      </Button>
    </div>
  );
}
