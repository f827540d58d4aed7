// The cards the panel draws: AI findings, GitHub threads and their groups.
import { Bot, ExternalLink } from "lucide-react";
import { mergeClassNames } from "../../../edge/class-names";
import { externalLinkProps } from "../../../edge/links";
import { formatRelativeAge } from "../../../turn/inbox";
import { Avatar, Badge } from "../../kit";
import { Markdown } from "../../markdown";
import { locationText, threadAnchorId } from "./diff-model";
import type { DiffReviewThread, FindingCategory, FindingPriority, ReviewFinding } from "./review-types";

const priorityBorder: Record<FindingPriority, string> = {
  high: "border-rose-300",
  medium: "border-violet-300",
  low: "border-slate-300",
};

const categoryBadge: Record<FindingCategory, string> = {
  bug: "bg-red-100 text-red-800",
  security: "bg-rose-100 text-rose-800",
  testing: "bg-cyan-100 text-cyan-800",
  ux: "bg-indigo-100 text-indigo-800",
  convention: "bg-slate-100 text-slate-700",
  performance: "bg-amber-100 text-amber-800",
  other: "bg-neutral-100 text-neutral-700",
};

export const percent = (value: number) => `${Math.round(value * 100)}%`;

export interface FindingCardProps {
  finding: ReviewFinding;
  reviewerLabel: string;
  generatedAt: string;
  /** Inline on the diff: indented, focusable and anchored. */
  anchorId?: string;
}

export function FindingCard({ finding, reviewerLabel, generatedAt, anchorId }: FindingCardProps) {
  const inline = anchorId !== undefined;
  return (
    <article
      id={anchorId}
      // In the diff it is a stop of the Tab order, in line order with the threads and links around it.
      tabIndex={inline ? 0 : undefined}
      aria-label={finding.title}
      className={mergeClassNames(
        "review-comment-entry flex flex-col gap-2 rounded-lg border-l-4 border bg-card p-3 text-sm outline-none",
        "focus-visible:ring-[3px] focus-visible:ring-foreground/50",
        priorityBorder[finding.priority],
        inline ? "mx-3 my-2 ml-10" : "w-full",
      )}
    >
      <div className="flex items-center gap-2 text-xs text-muted-foreground">
        <span
          role="img"
          aria-label={`${reviewerLabel} avatar`}
          className="flex size-5 items-center justify-center rounded-full bg-violet-100 text-violet-700"
        >
          <Bot className="size-3" aria-hidden="true" />
        </span>
        <span className="font-medium text-foreground">{reviewerLabel}</span>
        <span>{`commented ${formatRelativeAge(generatedAt)}`}</span>
      </div>
      <div className="flex flex-wrap items-center gap-1.5">
        <h4 className="font-semibold">{finding.title}</h4>
        <span className={mergeClassNames("rounded-full px-2 text-[11px] font-medium", categoryBadge[finding.category])}>
          {finding.category}
        </span>
        <Badge variant="outline">{finding.priority}</Badge>
        <span className="text-xs text-muted-foreground">{percent(finding.confidence)}</span>
        {!inline && finding.location ? (
          <span className="font-mono text-xs text-muted-foreground">{locationText(finding.location)}</span>
        ) : null}
        <Badge variant="secondary">Local AI · not on GitHub</Badge>
      </div>
      <Markdown source={finding.body} className="review-comment-markdown" remoteImagesAsLinks />
    </article>
  );
}

export function GithubThreadCard({ thread }: { thread: DiffReviewThread }) {
  const count = thread.comments.length;
  return (
    // No tab index on the block: WebKit leaves out of the Tab order everything
    // inside a details element marked -1. Its summary takes the focus instead.
    <details
      id={threadAnchorId(thread)}
      open={!thread.isResolved}
      className="mx-3 my-2 rounded-lg border border-border bg-card text-sm"
    >
      <summary
        tabIndex={0}
        className="flex cursor-pointer flex-wrap items-center gap-2 rounded-lg px-3 py-2 text-xs outline-none focus-visible:ring-[3px] focus-visible:ring-foreground/50"
      >
        <span className="font-medium">GitHub conversation</span>
        <span
          className={mergeClassNames(
            "rounded-full px-2 text-[11px] font-medium",
            thread.isResolved ? "bg-green-100 text-green-800" : "bg-blue-100 text-blue-800",
          )}
        >
          {thread.isResolved ? "Resolved" : "Unresolved"}
        </span>
        {thread.isOutdated ? <Badge variant="outline">Outdated</Badge> : null}
        <span className="text-muted-foreground">{`${count} ${count === 1 ? "comment" : "comments"}`}</span>
      </summary>
      <div className="flex flex-col gap-3 border-t border-border px-3 py-2">
        {count === 0 ? (
          <p className="text-muted-foreground">GitHub did not return the comments in this conversation.</p>
        ) : null}
        {thread.comments.map((comment) => (
          <div key={comment.id} className="review-comment-entry flex flex-col gap-1">
            <div className="flex flex-wrap items-center gap-1.5 text-xs text-muted-foreground">
              <Avatar login={comment.authorLogin} avatarUrl={comment.authorAvatarUrl} className="size-5 text-[9px]" />
              <span className="font-medium text-foreground">{comment.authorName ?? comment.authorLogin}</span>
              {comment.authorName ? <span>{`@${comment.authorLogin}`}</span> : null}
              <span>{`commented ${formatRelativeAge(comment.createdAt)}`}</span>
              {comment.updatedAt && comment.updatedAt !== comment.createdAt ? <span>edited</span> : null}
            </div>
            <Markdown source={comment.body} className="review-comment-markdown" />
            {comment.url?.startsWith("https://") ? (
              <a
                href={comment.url}
                {...externalLinkProps}
                aria-label={`Open ${comment.authorLogin}'s comment on GitHub`}
                className="inline-flex w-fit items-center gap-1 rounded text-xs text-primary hover:underline focus-visible:ring-[3px] focus-visible:ring-foreground/50 focus-visible:outline-none"
              >
                Open on GitHub
                <ExternalLink className="size-3" aria-hidden="true" />
              </a>
            ) : null}
          </div>
        ))}
      </div>
    </details>
  );
}

export function ThreadGroup({
  title = "GitHub review conversations",
  threads,
}: {
  title?: string;
  threads: DiffReviewThread[];
}) {
  if (threads.length === 0) return null;
  return (
    <section aria-label={title} className="flex flex-col gap-1 py-2">
      <h4 className="px-3 text-xs font-medium text-muted-foreground">{title}</h4>
      {threads.map((thread) => (
        <GithubThreadCard key={thread.id} thread={thread} />
      ))}
    </section>
  );
}
