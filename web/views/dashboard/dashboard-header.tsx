import { Link } from "@tanstack/react-router";
import { Loader2, RotateCcw } from "lucide-react";
import { backgroundProgressLabel, useBackgroundAiProgress } from "../../client-state/use-background-ai-progress";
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
        {isAiActive && turnInferenceError ? (
          <span className="text-destructive" data-testid="turn-inference-error">
            {`Turn verdicts were not refreshed: ${turnInferenceError}`}
          </span>
        ) : null}
        {isAiActive ? <BackgroundProgressLine /> : null}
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
      {progress.kind === "error" && progress.message.trim() !== "" ? (
        <span className="text-destructive" data-testid="background-ai-error">
          {progress.message}
        </span>
      ) : null}
    </span>
  );
}
