// Whose move it is and why, with the AI brief's own paragraph and its controls.
import { Link } from "@tanstack/react-router";
import { Loader2, RefreshCw, Sparkles } from "lucide-react";
import { useEffect, useRef } from "react";
import { mergeClassNames } from "../../edge/class-names";
import type { BoardItem } from "../../turn/board-item";
import { formatRelativeAge } from "../../turn/inbox";
import { Button, buttonVariants } from "../kit";
import type { PrBriefResult } from "./brief-queries";
import { failureSentence } from "../../edge/errors";

interface TurnCardProps {
  item: BoardItem;
  aiActive: boolean;
  aiLoading: boolean;
  brief?: PrBriefResult | null;
  briefLoading: boolean;
  generating: boolean;
  error?: unknown;
  onGenerate: () => void;
}

function turnHeading(item: BoardItem): [string, string] {
  if (item.waitingOn === "you") return ["Your move", "why it's your turn"];
  if (item.waitingOn === "author") return ["Waiting on the author", "why it's their turn"];
  if (item.laneId === "approved") return ["Approved", "nothing to do right now"];
  if (item.laneId === "stale" || item.waitingUrgency === "overdue") return ["Stalled", "no movement in a while"];
  return ["Watching", "no action needed from you"];
}

function turnStatus(item: BoardItem): string {
  if (item.waitingOn === "you") return "Waiting on you";
  if (item.waitingOn === "author") return "Waiting on author";
  if (item.laneId === "approved") return "Already approved";
  if (item.laneId === "stale") return "Stale";
  return "Watching";
}

/** The urgency the pill's colour shows, in the words Settings uses for it. */
export function turnPillText(item: BoardItem): string {
  const urgency =
    item.waitingOn === "none"
      ? ""
      : item.waitingUrgency === "overdue"
        ? " · stalled"
        : item.waitingUrgency === "elevated"
          ? " · aging"
          : "";
  return `${turnStatus(item)} · ${item.waitingAge}${urgency}`;
}

function statusTone(item: BoardItem): string {
  if (item.waitingOn === "none") return "border-border bg-muted text-muted-foreground";
  if (item.waitingUrgency === "overdue") return "border-rose-200 bg-rose-50 text-rose-700";
  if (item.waitingOn === "you" || item.waitingUrgency === "elevated")
    return "border-amber-200 bg-amber-50 text-amber-800";
  return "border-border bg-muted text-muted-foreground";
}

function cardTint(item: BoardItem): string {
  if (item.waitingOn === "you") return "border-indigo-200 bg-indigo-50/60";
  if (item.waitingOn === "author") return "border-teal-200 bg-teal-50/60";
  return "border-border bg-muted/40";
}

const Spinner = () => <Loader2 className="animate-spin" aria-hidden="true" />;

export function TurnCard({
  item,
  aiActive,
  aiLoading,
  brief,
  briefLoading,
  generating,
  error,
  onGenerate,
}: TurnCardProps) {
  const [heading, note] = turnHeading(item);
  // Busy, not disabled: a disabled button would drop the keyboard's focus. When the
  // brief arrives, "Generate brief" is gone and "Regenerate" in its line takes the focus.
  const generate = () => (generating ? undefined : onGenerate());
  const section = useRef<HTMLElement>(null);
  const regenerate = useRef<HTMLButtonElement>(null);
  const generateHadFocus = useRef(false);
  const hasBrief = Boolean(brief);
  useEffect(() => {
    if (!hasBrief || !generateHadFocus.current) return;
    generateHadFocus.current = false;
    const active = document.activeElement;
    if (active === null || active === document.body || !section.current?.contains(active)) regenerate.current?.focus();
  }, [hasBrief]);
  return (
    <section
      ref={section}
      aria-label="Turn"
      className={mergeClassNames("flex flex-col gap-3 rounded-xl border p-4", cardTint(item))}
    >
      <div className="flex flex-wrap items-center justify-between gap-2">
        <div className="flex items-baseline gap-2">
          <h2 className="text-sm font-semibold">{heading}</h2>
          <span className="text-xs text-muted-foreground">{note}</span>
        </div>
        <div className="flex items-center gap-2">
          <span className={mergeClassNames("rounded-full border px-2 py-0.5 text-xs font-medium", statusTone(item))}>
            {turnPillText(item)}
          </span>
          {brief ? (
            <Button
              ref={regenerate}
              variant="outline"
              size="xs"
              aria-disabled={generating || undefined}
              onClick={generate}
            >
              {generating ? <Spinner /> : <RefreshCw aria-hidden="true" />}
              Regenerate
            </Button>
          ) : null}
        </div>
      </div>
      {item.turnRationale ? (
        <p className="text-sm">
          {item.turnRationale}
          {item.turnConfidence === "low" ? <span className="text-muted-foreground"> (tentative)</span> : null}
        </p>
      ) : null}
      {brief ? (
        <>
          <p className="text-sm wrap-anywhere">{brief.content.yourMove}</p>
          <p className="flex flex-wrap items-center gap-1.5 text-xs text-muted-foreground">
            <Sparkles className="size-3" aria-hidden="true" />
            <span>AI-generated · may be inaccurate</span>
            <span className="text-muted-foreground/60">·</span>
            <span>{`Generated ${formatRelativeAge(brief.generatedAt)} · ${brief.model}`}</span>
            {brief.isStale ? (
              <span className="rounded-full border border-amber-200 bg-amber-50 px-2 py-0.5 text-amber-800">
                This PR changed since the brief
              </span>
            ) : null}
          </p>
        </>
      ) : aiLoading || briefLoading ? (
        <div data-testid="brief-placeholder" className="h-4 w-2/3 animate-pulse rounded bg-muted" />
      ) : aiActive ? (
        <div className="flex flex-wrap items-center justify-between gap-3">
          <p className="max-w-prose text-sm text-muted-foreground">
            Generate a brief for this PR. Sends its metadata, diff, threads, and comments to your AI provider using your
            key — when you ask, and in the background while the pull-request detail preview is on.
          </p>
          <Button
            size="sm"
            aria-disabled={generating || undefined}
            onClick={generate}
            onFocus={() => (generateHadFocus.current = true)}
            onBlur={(event) => (generateHadFocus.current = event.relatedTarget === null)}
          >
            {generating ? <Spinner /> : <Sparkles aria-hidden="true" />}
            Generate brief
          </Button>
        </div>
      ) : (
        <div className="flex flex-wrap items-center justify-between gap-3">
          <p className="max-w-prose text-sm text-muted-foreground">
            Turn on AI mode in Settings to generate a brief — whose turn it is, what this PR does, where the
            conversation stands, and what to do next.
          </p>
          <Link to="/settings" className={buttonVariants({ variant: "outline", size: "sm" })}>
            Open settings
          </Link>
        </div>
      )}
      {error !== undefined && error !== null ? (
        <div
          role="alert"
          className="flex items-center justify-between gap-2 rounded-md border border-destructive/30 bg-destructive/10 px-3 py-2 text-sm text-destructive"
        >
          <span>{failureSentence(error, "The brief could not be generated.")}</span>
          <Button variant="outline" size="xs" aria-disabled={generating || undefined} onClick={generate}>
            {generating ? <Spinner /> : null}
            Retry
          </Button>
        </div>
      ) : null}
    </section>
  );
}
