import { ExternalLink } from "lucide-react";
import type { ComponentProps } from "react";
import { mergeClassNames } from "../../edge/class-names";
import { useGithubWebOrigin } from "../../hooks/github-web-origin";
import { githubPullRequestLinkProps } from "../../edge/links";
import type { BoardItem } from "../../turn/board-item";
import type { PullRequestLabel } from "../../turn/types";
import { Avatar } from "../kit";
import { labelChipColors, labelTooltip } from "./board-view";

export const focusRing = "outline-none focus-visible:ring-[3px] focus-visible:ring-ring focus-visible:border-ring";

export function LabelChip({ label, count }: { label: PullRequestLabel; count?: number }) {
  const colors = labelChipColors(label.color);
  return (
    <span
      title={labelTooltip(label)}
      data-label-chip=""
      style={colors}
      className={mergeClassNames(
        "inline-flex h-5 max-w-48 items-center gap-1 rounded-full border px-2 text-[11px] font-medium whitespace-nowrap",
        // Darker than the muted text colour, which reads below 4.5:1 on the muted background.
        !colors && "border-border bg-muted text-[oklch(50%_0_0)]",
      )}
    >
      <span className="truncate">{label.name}</span>
      {count !== undefined ? (
        <span className="rounded-full bg-foreground/80 px-1.5 text-[10px] leading-4 text-background">{count}</span>
      ) : null}
    </span>
  );
}

type LinkTarget = Pick<BoardItem, "url" | "repository" | "number">;

/** The square icon link to the pull request on GitHub; inert when the address is not a canonical pull-request address. */
export function OpenOnGithubLink({
  item,
  className,
  ...rest
}: { item: LinkTarget; className?: string } & Omit<ComponentProps<"a">, "className">) {
  const link = githubPullRequestLinkProps(item, useGithubWebOrigin());
  return (
    <a
      {...rest}
      {...link}
      aria-label={`Open ${item.repository} #${item.number} on GitHub`}
      title="Open on GitHub"
      className={mergeClassNames(
        "inline-flex size-7 shrink-0 items-center justify-center rounded-md border border-border bg-background text-muted-foreground hover:bg-muted hover:text-foreground",
        "aria-disabled:pointer-events-none aria-disabled:opacity-50",
        focusRing,
        className,
      )}
    >
      <ExternalLink className="size-3.5" aria-hidden="true" />
    </a>
  );
}

export function PullRequestChip({ item, onJump }: { item: BoardItem; onJump: (pullRequestId: string) => void }) {
  return (
    <span className="inline-flex min-w-0 items-center gap-1">
      <button
        type="button"
        title={`${item.title} · ${item.repository} #${item.number}`}
        onClick={() => onJump(item.id)}
        className={mergeClassNames(
          "inline-flex h-6 min-w-0 items-center gap-1.5 rounded-full border border-border bg-background py-0.5 pr-2 pl-1 text-xs hover:bg-muted",
          focusRing,
        )}
      >
        <Avatar login={item.authorLogin} avatarUrl={item.authorAvatarUrl} className="size-4 text-[8px]" />
        <span className="max-w-[220px] truncate font-medium">{item.title}</span>
        <span className="text-muted-foreground">#{item.number}</span>
      </button>
      <OpenOnGithubLink item={item} className="size-6" />
    </span>
  );
}
