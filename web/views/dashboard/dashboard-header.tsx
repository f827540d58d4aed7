import { Link } from "@tanstack/react-router";
import { Loader2, RotateCcw } from "lucide-react";
import {
  backgroundProgressLabel,
  useBackgroundAiProgress,
  type BackgroundAiProgress,
} from "../../client-state/use-background-ai-progress";
import { mergeClassNames } from "../../edge/class-names";
import { formatRelativeAge } from "../../turn/inbox";
import { Button, useFocusReturn } from "../kit";
import type { AiDashboardAnswer } from "./ai-types";
import { focusRing } from "./chips";

export interface DashboardHeaderProps {
  isAiActive: boolean;
  aiDashboard?: AiDashboardAnswer | null;
  syncLabel: string;
  isSyncing: boolean;
  onSyncNow: () => void;
  /** Why the turn verdicts were last not refreshed, while that stands. */
  turnInferenceError?: string;
}

/** The sentence of the failure that paused the background AI updates, while AI is on and it stands. */
export function pausedSentence(isAiActive: boolean, progress: BackgroundAiProgress): string | undefined {
  if (!isAiActive || progress.kind !== "error") return undefined;
  return progress.message.trim() || backgroundProgressLabel(progress);
}

/** A sentence whose `commands` are shown as code, not as backticks. */
export function SentenceWithCode({ text }: { text: string }) {
  const pieces = text.split(/`([^`]+)`/);
  return (
    <>
      {pieces.map((piece, index) =>
        index % 2 === 1 ? (
          <code key={index} className="rounded bg-muted px-1 font-mono text-foreground">
            {piece}
          </code>
        ) : (
          piece
        ),
      )}
    </>
  );
}

export const dashboardDescription =
  "Every pull request on your board, with whose turn each one is on, what changed since you last looked, and whether anything is stalled.";

export function DashboardHeader({
  isAiActive,
  aiDashboard,
  syncLabel,
  isSyncing,
  onSyncNow,
  turnInferenceError,
}: DashboardHeaderProps) {
  const pausedBy = pausedSentence(isAiActive, useBackgroundAiProgress());
  const syncButton = useFocusReturn<HTMLButtonElement>(isSyncing);
  return (
    <section className="flex flex-col gap-2 rounded-xl border border-border bg-card p-5 shadow-panel">
      <div className="flex flex-wrap items-center gap-2">
        <h1 className="text-xl font-semibold tracking-tight">Dashboard</h1>
        <span className="text-sm text-muted-foreground" data-testid="sync-label" aria-live="polite">
          {`· ${syncLabel}`}
        </span>
        <Button
          variant="ghost"
          size="icon-sm"
          aria-label="Sync with GitHub now"
          title="Sync with GitHub now"
          ref={syncButton.ref}
          disabled={isSyncing}
          onClick={() => {
            syncButton.remember();
            onSyncNow();
          }}
        >
          {/* Static while syncing: the label says so, and a running spin costs a core or more. */}
          <RotateCcw className="size-3.5" aria-hidden="true" />
        </Button>
      </div>
      <p className="text-sm text-muted-foreground">{dashboardDescription}</p>
      <div className="flex flex-wrap items-center gap-2 text-xs text-muted-foreground">
        {!isAiActive ? (
          <span>
            AI summaries are off.{" "}
            <Link
              to="/settings"
              className={mergeClassNames(
                "rounded-sm font-medium text-foreground underline underline-offset-2",
                focusRing,
              )}
            >
              Turn them on in Settings
            </Link>{" "}
            for written briefs.
          </span>
        ) : pausedBy !== undefined ? (
          // One failure, one sentence, one place: the loop's, with the way to mend it.
          <span className="text-destructive" data-testid="background-ai-error">
            <SentenceWithCode text={pausedBy} />{" "}
            <Link
              to="/settings"
              className={mergeClassNames("rounded-sm font-medium underline underline-offset-2", focusRing)}
            >
              Open AI settings
            </Link>
          </span>
        ) : aiDashboard ? (
          <>
            <span>{`Generated ${formatRelativeAge(aiDashboard.generatedAt)} · ${aiDashboard.model}`}</span>
            {aiDashboard.isStale ? (
              <span className="rounded-full border border-amber-200 bg-amber-50 px-2 py-0.5 font-medium text-amber-700">
                The board changed since this was generated
              </span>
            ) : null}
          </>
        ) : (
          <span>Background updates will fill AI sections after the next sync.</span>
        )}
        {isAiActive && pausedBy === undefined && turnInferenceError ? (
          <span className="text-destructive" data-testid="turn-inference-error">
            Turn verdicts were not refreshed: <SentenceWithCode text={turnInferenceError} />
          </span>
        ) : null}
        {isAiActive && pausedBy === undefined ? <BackgroundProgressLine /> : null}
      </div>
    </section>
  );
}

/** What the background AI loop is doing; nothing while it idles. */
function BackgroundProgressLine() {
  const progress = useBackgroundAiProgress();
  if (progress.kind === "idle") return null;
  return (
    <span role="status" className="inline-flex flex-col gap-0.5">
      <span className="inline-flex items-center gap-1.5">
        {/* Static, like the sync icon: the label carries the progress. */}
        {progress.kind === "error" ? null : <Loader2 className="size-3" aria-hidden="true" />}
        {backgroundProgressLabel(progress)}
      </span>
    </span>
  );
}
