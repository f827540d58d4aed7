// The pull request's Codex review beside its diff and GitHub threads.
import { ChevronLeft, ChevronRight, Loader2, Play } from "lucide-react";
import { useQuery } from "@tanstack/react-query";
import { useEffect, useMemo, useRef, useState } from "react";
import { githubSettingsQuery } from "../../../hooks/queries";
import { isEnterpriseApiBaseUrl } from "../../../store/settings/github-connection";
import type { BoardScope } from "../../../turn/types";
import { Badge, Button } from "../../kit";
import { Markdown } from "../../markdown";
import { failureSentence } from "../../../edge/errors";
import { useAiReviewsQuery, usePullRequestDiffQuery, useStoreFinishedRun } from "./code-review-queries";
import { AnnotatedDiff } from "./diff-view";
import { locatedFindings, navigatorEntries, reviewerDisplayName, type NavigatorEntry } from "./diff-model";
import { FindingCard, percent } from "./review-cards";
import type { PullRequestDiff, ReviewRun, RunState } from "./review-types";
import { useReviewRun } from "./use-review-run";

export interface CodeReviewSectionProps {
  pullRequestId: string;
  scope: BoardScope;
  scopeKey: string;
}

/** Why a review cannot run on this GitHub; reviews run in a local mirror, which only github.com gets. */
export const enterpriseReviewReason =
  "Code review needs a local mirror of the repository, and mirrors are made only for github.com, not for a GitHub Enterprise server.";

export function CodeReviewSection({ pullRequestId, scope, scopeKey }: CodeReviewSectionProps) {
  const github = useQuery(githubSettingsQuery());
  const reviews = useAiReviewsQuery(pullRequestId, scope, scopeKey);
  const diff = usePullRequestDiffQuery(pullRequestId, scope, scopeKey);
  const run = useReviewRun(pullRequestId);
  const storeRun = useStoreFinishedRun(pullRequestId, scopeKey);
  const startRun = () => {
    // A failure shows through the run state.
    run.start(scope).then(storeRun, () => {});
  };
  return (
    <CodeReviewPanel
      reviews={{ data: reviews.data, isLoading: reviews.isLoading, error: reviews.isError ? reviews.error : undefined }}
      diff={{ data: diff.data, isLoading: diff.isLoading, error: diff.isError ? diff.error : undefined }}
      runState={run.state}
      onRun={startRun}
      unavailableReason={isEnterpriseApiBaseUrl(github.data?.apiBaseUrl) ? enterpriseReviewReason : undefined}
    />
  );
}

interface Loaded<T> {
  data?: T;
  isLoading: boolean;
  error?: unknown;
}

export interface CodeReviewPanelProps {
  reviews: Loaded<ReviewRun[]>;
  diff: Loaded<PullRequestDiff>;
  runState: RunState;
  onRun: () => void;
  /** Set when no review can run here: "Run review" is disabled and says why. */
  unavailableReason?: string;
}

export function CodeReviewPanel({ reviews, diff, runState, onRun, unavailableReason }: CodeReviewPanelProps) {
  const running = runState.kind === "running";
  const stored = reviews.data?.[0];
  const reviewerLabel = reviewerDisplayName(stored?.reviewer);
  const located = useMemo(() => locatedFindings(stored?.content.findings ?? []), [stored]);
  const threads = useMemo(() => diff.data?.reviewThreads ?? [], [diff.data]);
  const entries = useMemo(() => navigatorEntries(threads, located, reviewerLabel), [threads, located, reviewerLabel]);
  // "Re-run review" leaves with the saved review while the run replaces it: the
  // run button, which stays focusable while it runs, takes the focus over.
  const runButton = useRef<HTMLButtonElement>(null);
  const rerun = () => {
    runButton.current?.focus();
    onRun();
  };

  return (
    <section aria-labelledby="code-review-heading" className="flex flex-col gap-5">
      <div className="flex flex-wrap items-end justify-between gap-3">
        <div>
          <p className="text-xs font-medium text-muted-foreground">Code review</p>
          <h2 id="code-review-heading" className="text-lg font-semibold">
            Codex review
          </h2>
        </div>
        <Button
          ref={runButton}
          size="sm"
          disabled={unavailableReason !== undefined}
          aria-disabled={running || undefined}
          aria-describedby={unavailableReason !== undefined ? "code-review-unavailable" : undefined}
          onClick={running ? undefined : onRun}
        >
          {running ? <Loader2 className="animate-spin" aria-hidden="true" /> : <Play aria-hidden="true" />}
          {running ? "Running review" : "Run review"}
        </Button>
      </div>
      {unavailableReason !== undefined ? (
        <p id="code-review-unavailable" className="text-sm text-muted-foreground">
          {unavailableReason}
        </p>
      ) : null}
      {/* A failed run is said beside the button that started it. */}
      {runState.kind === "error" ? (
        <p
          role="alert"
          className="rounded-lg border border-destructive/30 bg-destructive/10 p-3 text-sm text-destructive"
        >
          {runState.message}
        </p>
      ) : null}

      {reviews.isLoading ? (
        <p className="flex items-center gap-2 text-sm text-muted-foreground">
          <Loader2 className="size-4 animate-spin" aria-hidden="true" />
          Loading saved reviews…
        </p>
      ) : reviews.error !== undefined ? (
        <p className="text-sm text-destructive">
          {failureSentence(reviews.error, "Could not load the saved reviews.")}
        </p>
      ) : running ? (
        <p className="rounded-lg border border-dashed border-border p-4 text-sm text-muted-foreground">
          {stored
            ? "A fresh AI review is replacing the previous result. GitHub review conversations remain visible below while it runs."
            : "The AI review is running. GitHub review conversations remain visible below while it runs."}
        </p>
      ) : stored ? (
        <StoredReview
          run={stored}
          reviewerLabel={reviewerLabel}
          running={running || unavailableReason !== undefined}
          onRun={rerun}
        />
      ) : (
        <p className="rounded-lg border border-dashed border-border p-4 text-sm text-muted-foreground">
          No code review has been run for this pull request yet.
        </p>
      )}

      {running ? (
        <div className="flex flex-col gap-1" role="status">
          <p className="flex items-center gap-2 text-sm text-muted-foreground">
            <Loader2 className="size-4 animate-spin" aria-hidden="true" />
            Codex is reviewing a checked-out worktree. This can take a few minutes.
          </p>
          {runState.kind === "running" && runState.activity !== undefined ? (
            <p className="pl-6 text-sm text-muted-foreground" data-testid="code-review-activity">
              {runState.activity}
            </p>
          ) : null}
        </div>
      ) : null}
      <section aria-labelledby="review-conversations-heading" className="flex flex-col gap-3">
        <h3 id="review-conversations-heading" className="text-sm font-semibold">
          Review conversations
        </h3>
        <p className="text-sm text-muted-foreground">
          GitHub review threads stay visible with their resolution state. The selected local AI review is shown
          alongside them when one exists.
        </p>
        {running && stored ? (
          <p className="text-sm text-muted-foreground">
            The saved AI annotations remain visible until the replacement review finishes successfully.
          </p>
        ) : null}
        {entries.length > 0 ? <ConversationNavigator entries={entries} /> : null}
        {diff.isLoading ? (
          <p className="text-sm text-muted-foreground">Loading diff and GitHub conversations…</p>
        ) : diff.error !== undefined ? (
          <p className="text-sm text-destructive">{failureSentence(diff.error, "Could not load the diff.")}</p>
        ) : diff.data ? (
          <AnnotatedDiff
            files={diff.data.files}
            findings={located}
            threads={threads}
            reviewerLabel={reviewerLabel}
            generatedAt={stored?.generatedAt}
          />
        ) : null}
      </section>
    </section>
  );
}

function StoredReview({
  run,
  reviewerLabel,
  running,
  onRun,
}: {
  run: ReviewRun;
  reviewerLabel: string;
  running: boolean;
  onRun: () => void;
}) {
  const { content } = run;
  const count = content.findings.length;
  return (
    <div className="flex flex-col gap-4">
      {run.isStale ? (
        <div
          role="status"
          className="flex flex-wrap items-center justify-between gap-3 rounded-lg border border-amber-200 bg-amber-50 p-3 text-sm text-amber-900"
        >
          <div>
            <p className="font-semibold">
              {run.staleReason === "code_changed" ? "Code changed since this review" : "The review method has changed"}
            </p>
            <p>
              {run.staleReason === "code_changed"
                ? "These findings remain visible for context, but the effective pull request diff needs a fresh review."
                : "Run this review again to use the current review contract."}
            </p>
          </div>
          <Button variant="outline" size="sm" disabled={running} onClick={onRun}>
            Re-run review
          </Button>
        </div>
      ) : null}
      <section aria-label="Review summary" className="flex flex-col gap-2 rounded-lg border border-border p-4">
        <h3 className="text-sm font-semibold">Review summary</h3>
        <div className="flex flex-wrap items-start justify-between gap-3">
          <div className="flex flex-wrap items-center gap-2">
            <Badge variant={content.overallCorrectness === "incorrect" ? "destructive" : "secondary"}>
              {content.overallCorrectness}
            </Badge>
            <span className="text-sm text-muted-foreground">{`${percent(content.overallConfidence)} confidence`}</span>
            {run.isStale ? <Badge variant="outline">stale — re-run review</Badge> : null}
          </div>
          <div className="flex items-center gap-2">
            <Badge variant="outline">{`${run.model} · ${run.effort}`}</Badge>
            <span className="font-mono text-xs text-muted-foreground">{run.headSha.slice(0, 12)}</span>
          </div>
        </div>
        <Markdown source={content.overallExplanation} className="review-comment-markdown" remoteImagesAsLinks />
      </section>
      <section aria-label="Full review" className="flex flex-col gap-2">
        <h3 className="flex items-center gap-2 text-sm font-semibold">
          Full review
          <span className="text-xs font-normal text-muted-foreground">{`${count} ${count === 1 ? "finding" : "findings"}`}</span>
        </h3>
        {count === 0 ? (
          <p className="text-sm text-muted-foreground">{`${reviewerLabel} found no grounded issues in this change.`}</p>
        ) : (
          content.findings.map((finding, index) => (
            <FindingCard key={index} finding={finding} reviewerLabel={reviewerLabel} generatedAt={run.generatedAt} />
          ))
        )}
      </section>
    </div>
  );
}

export function ConversationNavigator({ entries }: { entries: NavigatorEntry[] }) {
  const [current, setCurrent] = useState(0);
  // Back to the first entry whenever the entries change.
  const [seen, setSeen] = useState(entries);
  if (seen !== entries) {
    setSeen(entries);
    setCurrent(0);
  }
  const reveal = useRef<() => void>(undefined);
  const nav = useRef<HTMLElement>(null);
  useEffect(() => () => reveal.current?.(), []);
  const choose = (index: number) => {
    setCurrent(index);
    reveal.current?.();
    const anchorId = entries[index]!.anchorId;
    // Where the jump stands, kept on the navigator for whoever waits on it (assistive tools, tests).
    const mark = (state: RevealOutcome | "running") => {
      if (!nav.current) return;
      nav.current.dataset.revealTarget = anchorId;
      nav.current.dataset.reveal = state;
    };
    mark("running");
    reveal.current = revealAnchor(anchorId, mark);
  };
  return (
    <nav
      ref={nav}
      aria-label="Review conversation navigation"
      className="sticky top-0 z-10 flex flex-wrap items-center gap-2 rounded-lg border border-border bg-background/95 p-2 text-sm backdrop-blur"
    >
      <span className="font-medium">Conversations</span>
      <Button
        variant="outline"
        size="icon-sm"
        aria-label="Previous review conversation"
        disabled={current === 0}
        onClick={() => choose(current - 1)}
      >
        <ChevronLeft aria-hidden="true" />
      </Button>
      <Button
        variant="outline"
        size="icon-sm"
        aria-label="Next review conversation"
        disabled={current >= entries.length - 1}
        onClick={() => choose(current + 1)}
      >
        <ChevronRight aria-hidden="true" />
      </Button>
      <span className="text-muted-foreground">{`${current + 1} of ${entries.length}`}</span>
      <select
        aria-label="Jump to review conversation"
        value={current}
        onChange={(event) => choose(Number(event.target.value))}
        className="h-7 min-w-0 flex-1 rounded-md border border-input bg-background px-2 text-xs outline-none focus-visible:ring-[3px] focus-visible:ring-ring"
      >
        {entries.map((entry, index) => (
          <option key={entry.anchorId + index} value={index}>{`${entry.source} · ${entry.label}`}</option>
        ))}
      </select>
    </nav>
  );
}

// How long to wait for an anchor whose file is still being drawn: a time, not
// a count of frames, since the slices that draw a long diff can take many
// frames on a loaded machine painting without a GPU. Then the frames to let
// the layout around it settle.
const anchorWaitMs = 15_000;
const settleFrames = 60;
const stableFrames = 5;

/** How a reveal ended: the anchor held still in view, never appeared in time, was stopped, or kept moving. */
export type RevealOutcome = "landed" | "missing" | "stopped" | "unsettled";

/**
 * Centres the anchor and focuses it. Rows near it are laid out only once they
 * come near the view (until then they hold a placeholder height), so the first
 * scroll can land off target: it is repeated until the anchor stays put. A
 * file not drawn yet is waited for. Answers a function that stops it; a wheel,
 * touch or key of the user's stops it too. `onDone` hears once how it ended.
 */
export function revealAnchor(anchorId: string, onDone?: (outcome: RevealOutcome) => void): () => void {
  const findUntil = performance.now() + anchorWaitMs;
  let stopped = false;
  let handle = 0;
  const userEvents = ["wheel", "touchmove", "keydown", "pointerdown"] as const;
  const end = (outcome: RevealOutcome) => {
    cancelAnimationFrame(handle);
    for (const name of userEvents) window.removeEventListener(name, stop, true);
    if (stopped) return;
    stopped = true;
    onDone?.(outcome);
  };
  // Also while the anchor is still awaited: the user has moved on.
  const stop = () => end("stopped");
  const centre = (target: HTMLElement) => target.scrollIntoView({ block: "center", behavior: "instant" });

  const find = () => {
    const target = document.getElementById(anchorId);
    if (target) return start(target);
    if (stopped) return;
    if (performance.now() < findUntil) handle = requestAnimationFrame(find);
    else end("missing");
  };
  // A thread's block is focused through its summary, the stop Tab would land on.
  const focus = (target: HTMLElement) =>
    (target instanceof HTMLDetailsElement ? (target.querySelector("summary") ?? target) : target).focus({
      preventScroll: true,
    });
  const start = (first: HTMLElement) => {
    let target = first;
    let settled = 0;
    let last = 0;
    // Centred and focused again whenever the anchor is a new element.
    const aim = (anchor: HTMLElement) => {
      target = anchor;
      centre(target);
      focus(target);
      settled = 0;
      last = target.getBoundingClientRect().top;
    };
    aim(first);
    let left = settleFrames;
    const settle = () => {
      if (--left < 0) return end("unsettled");
      if (!target.isConnected) {
        // Its file was drawn again: the anchor is a new element, once it is there.
        const again = document.getElementById(anchorId);
        if (again) aim(again);
        handle = requestAnimationFrame(settle);
        return;
      }
      const rect = target.getBoundingClientRect();
      // Still but out of view means the scroll met rows not laid out yet.
      const inView = rect.bottom > 0 && rect.top < window.innerHeight;
      if (Math.abs(rect.top - last) < 1 && inView) settled += 1;
      else {
        settled = 0;
        centre(target);
      }
      last = target.getBoundingClientRect().top;
      if (settled >= stableFrames) return end("landed");
      handle = requestAnimationFrame(settle);
    };
    handle = requestAnimationFrame(settle);
  };
  for (const name of userEvents) window.addEventListener(name, stop, true);
  find();
  return stop;
}
