// The turn card and, once a brief exists, its three sections.
import { CheckCircle2, GitCommitHorizontal, MessageSquare, Sparkles, type LucideIcon } from "lucide-react";
import type { ReactNode } from "react";
import { mergeClassNames } from "../../edge/class-names";
import type { BoardItem, BoardReviewThread } from "../../turn/board-item";
import { formatActorLabel } from "../../turn/inbox";
import type { BoardScope } from "../../turn/types";
import {
  usePrBriefQuery,
  useGeneratePrBriefMutation,
  type PrBriefResult,
  type SinceYouLookedKind,
} from "./brief-queries";
import { TurnCard } from "./turn-card";

export interface AiSectionProps {
  title: string;
  icon?: LucideIcon;
  tone?: "plain" | "waiting";
  children: ReactNode;
}

export function AiSection({ title, icon: Icon = Sparkles, tone = "plain", children }: AiSectionProps) {
  return (
    <section
      aria-label={title}
      className={mergeClassNames(
        "flex min-w-0 flex-col gap-2 rounded-xl border p-4 wrap-anywhere",
        tone === "waiting" ? "border-violet-200 bg-violet-50/50" : "border-border bg-card",
      )}
    >
      <h3 className="flex items-center gap-1.5 text-xs font-medium text-muted-foreground">
        <Icon className="size-3.5" aria-hidden="true" />
        <span>{title}</span>
        <span className="rounded border border-border px-1 text-[10px] leading-4 font-semibold">AI</span>
      </h3>
      {children}
    </section>
  );
}

function KindIcon({ kind }: { kind: SinceYouLookedKind }) {
  if (kind === "commit") return <GitCommitHorizontal className="size-3.5" aria-hidden="true" />;
  if (kind === "check") return <CheckCircle2 className="size-3.5" aria-hidden="true" />;
  if (kind === "comment" || kind === "review" || kind === "thread")
    return <MessageSquare className="size-3.5" aria-hidden="true" />;
  return <span className="size-1.5 rounded-full bg-muted-foreground" aria-hidden="true" />;
}

function threadStatus(thread: BoardReviewThread): [string, string] {
  if (thread.status === "resolved") return ["resolved", "border-emerald-200 bg-emerald-50 text-emerald-700"];
  if (thread.awaitingYourReply) return ["needs your reply", "border-amber-200 bg-amber-50 text-amber-800"];
  return ["unresolved", "border-sky-200 bg-sky-50 text-sky-700"];
}

const shownThreadCount = 8;

export function BriefSections({ item, brief }: { item: BoardItem; brief: PrBriefResult }) {
  const { content } = brief;
  const threads = item.reviewThreads.slice(0, shownThreadCount);
  const hidden = item.reviewThreads.length - threads.length;
  return (
    <>
      {content.sinceYouLooked.length > 0 ? (
        <AiSection
          tone="waiting"
          title={item.lastSeenAtIso ? `Since you last looked · ${item.lastSeenAt}` : "Since you last looked"}
        >
          <ul className="flex flex-col gap-1.5">
            {content.sinceYouLooked.map((entry, index) => (
              <li key={index} className="flex gap-2 text-sm">
                <span className="flex w-16 shrink-0 items-center gap-1 text-xs text-muted-foreground">
                  <KindIcon kind={entry.kind} />
                  {entry.kind}
                </span>
                <span className="min-w-0">
                  {entry.text}
                  {entry.detail ? <span className="block text-xs text-muted-foreground">{entry.detail}</span> : null}
                </span>
              </li>
            ))}
          </ul>
        </AiSection>
      ) : null}
      <AiSection title="What this PR does">
        <p className="text-sm">{content.whatThisDoes.overview}</p>
      </AiSection>
      {item.totalThreadCount > 0 ? (
        <AiSection title="Conversation so far" icon={MessageSquare}>
          {content.conversation.overview ? <p className="text-sm">{content.conversation.overview}</p> : null}
          <ul className="flex flex-col gap-2">
            {threads.map((thread) => {
              const [status, tone] = threadStatus(thread);
              const note = content.conversation.threads.find((entry) => entry.file === thread.excerpt)?.note;
              return (
                <li key={thread.id} className="flex flex-col gap-1 rounded-lg bg-muted/60 px-3 py-2 text-sm">
                  <div className="flex flex-wrap items-center gap-2">
                    <span className="font-mono text-xs">{thread.excerpt}</span>
                    <span className={mergeClassNames("rounded-full border px-2 text-[11px]", tone)}>{status}</span>
                  </div>
                  {note ? <p className="text-muted-foreground">{note}</p> : null}
                  <p className="flex flex-wrap items-center gap-2 text-xs text-muted-foreground">
                    {thread.lastActorLogin
                      ? `${formatActorLabel(thread.lastActorName, thread.lastActorLogin)} replied last`
                      : "no replies yet"}
                    {thread.isOutdated ? (
                      <span className="rounded-full border border-border px-2">outdated by new commits</span>
                    ) : null}
                  </p>
                </li>
              );
            })}
          </ul>
          {hidden > 0 ? (
            <p className="text-xs text-muted-foreground">{`+ ${hidden} more ${hidden === 1 ? "thread" : "threads"}`}</p>
          ) : null}
        </AiSection>
      ) : null}
    </>
  );
}

export interface BriefAreaProps {
  item: BoardItem;
  aiActive: boolean;
  aiLoading: boolean;
  scope: BoardScope;
  filter: string;
}

export function BriefArea({ item, aiActive, aiLoading, scope, filter }: BriefAreaProps) {
  const briefQuery = usePrBriefQuery(item.id, filter, scope, aiActive);
  const generate = useGeneratePrBriefMutation(item.id, filter, scope);
  const brief = briefQuery.data ?? undefined;
  return (
    <div className="flex flex-col gap-4">
      <TurnCard
        item={item}
        aiActive={aiActive}
        aiLoading={aiLoading}
        brief={brief}
        briefLoading={aiActive && briefQuery.isLoading}
        generating={generate.isPending}
        error={generate.error ?? undefined}
        onGenerate={() => generate.mutate()}
      />
      {brief ? <BriefSections item={item} brief={brief} /> : null}
    </div>
  );
}
