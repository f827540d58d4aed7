import { Sparkles } from "lucide-react";
import { mergeClassNames } from "../../edge/class-names";
import type { BoardItem } from "../../turn/board-item";
import { Avatar } from "../kit";
import type { AgendaKind, StartHereContent, WhatMovedContent } from "./ai-types";
import { PullRequestChip } from "./chips";

export const notWrittenYetText =
  "The AI hasn't written this yet. Background updates will fill it in after the next sync.";

const kindBadges: Record<AgendaKind, { text: string; className: string }> = {
  reply_needed: { text: "reply needed", className: "border-rose-200 bg-rose-50 text-rose-700" },
  quick_recheck: { text: "quick re-check", className: "border-emerald-200 bg-emerald-50 text-emerald-700" },
  judgment_call: { text: "judgment call", className: "border-indigo-200 bg-indigo-50 text-indigo-700" },
  first_pass: { text: "first pass", className: "border-sky-200 bg-sky-50 text-sky-700" },
  nudge_author: { text: "worth a nudge", className: "border-amber-200 bg-amber-50 text-amber-700" },
};

export const pausedText = "Not written: background AI updates are paused (see above).";

type ItemsById = ReadonlyMap<string, BoardItem>;

function SectionHeading({ title, aside }: { title: string; aside?: string }) {
  return (
    <div className="flex items-center gap-2">
      <Sparkles className="size-4 text-violet-600" aria-hidden="true" />
      <h2 className="text-sm font-semibold">{title}</h2>
      {aside ? <span className="ml-auto text-xs text-muted-foreground">{aside}</span> : null}
    </div>
  );
}

const sectionBox = "flex min-w-0 flex-col gap-3 wrap-anywhere rounded-xl border border-border bg-card p-5 shadow-panel";

function Placeholder({ text }: { text: string }) {
  return <p className="text-sm text-muted-foreground italic">{text}</p>;
}

export function StartHereSection({
  content,
  itemsById,
  onJump,
  paused = false,
}: {
  content?: StartHereContent;
  itemsById: ItemsById;
  onJump: (pullRequestId: string) => void;
  paused?: boolean;
}) {
  const entries = content
    ? content.entries.flatMap((entry) => {
        const item = itemsById.get(entry.pullRequestId);
        return item ? [{ entry, item }] : [];
      })
    : [];
  return (
    <section className={sectionBox} aria-label="Start here">
      <SectionHeading title="Start here" />
      {content ? (
        <>
          <p className="text-sm">{content.headline}</p>
          <ol className="flex flex-col gap-3">
            {entries.map(({ entry, item }, index) => {
              const urgent = item.workflowState === "stale" || item.waitingUrgency === "overdue";
              const badge = kindBadges[entry.kind];
              return (
                <li key={`${entry.pullRequestId}-${index}`} className="flex gap-2">
                  <span
                    className={mergeClassNames(
                      "flex size-6 shrink-0 items-center justify-center rounded-full text-xs font-semibold",
                      urgent ? "bg-rose-100 text-rose-700" : "bg-muted text-muted-foreground",
                    )}
                  >
                    {index + 1}
                  </span>
                  <div className="flex min-w-0 flex-col gap-1">
                    <div className="flex min-w-0 flex-wrap items-center gap-1.5">
                      <PullRequestChip item={item} onJump={onJump} />
                      {badge ? (
                        <span
                          className={mergeClassNames(
                            "rounded-full border px-2 py-0.5 text-[11px] font-medium",
                            badge.className,
                          )}
                        >
                          {badge.text}
                        </span>
                      ) : null}
                      {item.unseenEventCount > 0 ? (
                        <span
                          role="img"
                          title="Moved since your last visit"
                          aria-label="Moved since your last visit"
                          className="size-2 rounded-full bg-violet-500"
                        />
                      ) : null}
                    </div>
                    <p className="text-xs text-muted-foreground">{entry.why}</p>
                  </div>
                </li>
              );
            })}
          </ol>
          {content.remainder ? (
            <p className="border-t border-border pt-3 text-xs text-muted-foreground">{content.remainder}</p>
          ) : null}
        </>
      ) : (
        <Placeholder text={paused ? pausedText : notWrittenYetText} />
      )}
    </section>
  );
}

export function WhatMovedSection({
  content,
  itemsById,
  onJump,
  sinceVisitLabel,
  paused = false,
}: {
  content?: WhatMovedContent;
  itemsById: ItemsById;
  onJump: (pullRequestId: string) => void;
  sinceVisitLabel?: string;
  paused?: boolean;
}) {
  const entries = content
    ? content.entries.flatMap((entry) => {
        const item = itemsById.get(entry.pullRequestId);
        return item ? [{ entry, item }] : [];
      })
    : [];
  return (
    <section className={sectionBox} aria-label="What moved">
      <SectionHeading
        title="What moved"
        aside={sinceVisitLabel ? `since your last visit · ${sinceVisitLabel}` : "since your last visit"}
      />
      {!content ? (
        <Placeholder text={paused ? pausedText : notWrittenYetText} />
      ) : entries.length === 0 ? (
        <Placeholder text="Nothing moved since your last visit." />
      ) : (
        <ul className="flex flex-col gap-3">
          {entries.map(({ entry, item }, index) => (
            <li key={`${entry.pullRequestId}-${index}`} className="flex flex-col gap-1">
              <div className="flex min-w-0 flex-wrap items-center gap-1.5 text-sm">
                <Avatar
                  login={entry.actor}
                  avatarUrl={entry.actor === item.authorLogin ? item.authorAvatarUrl : undefined}
                  className="size-5 text-[9px]"
                />
                <span className="font-medium">{entry.actor}</span>
                <span>{entry.headline}</span>
                <PullRequestChip item={item} onJump={onJump} />
              </div>
              <p className="text-xs text-muted-foreground">
                {entry.consequence} <span className="text-muted-foreground/50">·</span> {item.updatedAt}
              </p>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
