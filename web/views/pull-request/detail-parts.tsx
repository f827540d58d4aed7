// The pieces of the detail view: header, tabs, side panel, message and skeleton.
import { Link } from "@tanstack/react-router";
import { ArrowLeft, ExternalLink, FileSearch, GitCommitHorizontal, RotateCcw, X } from "lucide-react";
import { Fragment, type KeyboardEvent, type ReactNode } from "react";
import { mergeClassNames } from "../../edge/class-names";
import { useGithubWebOrigin } from "../../hooks/github-web-origin";
import { githubPullRequestLinkProps } from "../../edge/links";
import type { BoardItem } from "../../turn/board-item";
import { formatActorLabel } from "../../turn/inbox";
import type { ReviewDecision } from "../../turn/types";
import { Avatar, Button, buttonVariants } from "../kit";
import { labelPillColors } from "./label-colors";

export type DetailTab = "overview" | "code-review";

export interface DetailMessagePanelProps {
  title: string;
  text?: string;
  action?: ReactNode;
  retryLabel?: string;
  retryDisabled?: boolean;
  onRetry?: () => void;
}

export function DetailMessagePanel({
  title,
  text,
  action,
  retryLabel,
  retryDisabled,
  onRetry,
}: DetailMessagePanelProps) {
  return (
    <div className="flex justify-center px-6 py-16">
      <div className="flex w-full max-w-[24rem] flex-col items-center gap-3 rounded-xl border border-border bg-card p-6 text-center">
        <h1 className="text-base font-semibold">{title}</h1>
        {text ? <p className="text-sm text-muted-foreground">{text}</p> : null}
        {onRetry ? (
          <Button variant="outline" size="sm" disabled={retryDisabled} onClick={onRetry}>
            <RotateCcw className={mergeClassNames(retryDisabled && "animate-spin")} aria-hidden="true" />
            {retryLabel ?? "Retry"}
          </Button>
        ) : null}
        {action}
      </div>
    </div>
  );
}

export function DetailSkeleton() {
  const bar = "rounded bg-muted animate-pulse";
  return (
    <div
      aria-busy="true"
      aria-label="Loading pull request details"
      role="status"
      className="flex flex-col gap-6 px-[30px] py-6"
    >
      <div className="flex flex-col gap-2">
        <div className={mergeClassNames(bar, "h-3 w-56")} />
        <div className={mergeClassNames(bar, "h-7 w-2/3")} />
        <div className={mergeClassNames(bar, "h-4 w-40")} />
      </div>
      <div className="grid gap-6 lg:grid-cols-[1fr_320px]">
        <div className="flex flex-col gap-4">
          {[0, 1, 2].map((index) => (
            <div key={index} className={mergeClassNames(bar, "h-28 rounded-xl")} />
          ))}
        </div>
        <div className={mergeClassNames(bar, "h-72 rounded-xl")} />
      </div>
    </div>
  );
}

function LabelPill({ name, color, description }: { name: string; color?: string; description?: string }) {
  const colors = labelPillColors(color);
  return (
    <span
      title={description ? `${name}: ${description}` : name}
      aria-label={description ? `${name}: ${description}` : `GitHub label: ${name}`}
      // The label's own colour from GitHub cannot be a class.
      style={colors}
      className={mergeClassNames(
        "inline-flex h-5 max-w-48 items-center rounded-full border px-2 text-[11px] font-medium",
        // Darker than the muted text colour, which reads below 4.5:1 on the muted background.
        !colors && "border-border bg-muted text-[oklch(50%_0_0)]",
      )}
    >
      <span className="truncate">{name}</span>
    </span>
  );
}

/** A GitHub link whose address may not be linked looks as inert as it is. */
const inertLink = "aria-disabled:pointer-events-none aria-disabled:opacity-50";

export function DetailHeader({ item, onClose }: { item: BoardItem; onClose?: () => void }) {
  const webOrigin = useGithubWebOrigin();
  return (
    <header className="grid grid-cols-[minmax(0,1fr)] items-start gap-4 border-b border-border px-[30px] py-5 lg:grid-cols-[auto_minmax(0,1fr)_minmax(190px,auto)]">
      <div>
        {onClose ? (
          <Button variant="ghost" size="sm" aria-label="Close pull request details" onClick={onClose}>
            <X aria-hidden="true" />
            Close
          </Button>
        ) : (
          <Link to="/" className={buttonVariants({ variant: "ghost", size: "sm" })}>
            <ArrowLeft aria-hidden="true" />
            Home
          </Link>
        )}
      </div>
      <div className="flex min-w-0 flex-col gap-2">
        <p className="flex flex-wrap items-center gap-1.5 text-xs text-muted-foreground">
          <span>{`${item.repository} #${item.number}`}</span>
          <span>·</span>
          <span>opened by</span>
          <Avatar login={item.authorLogin} avatarUrl={item.authorAvatarUrl} className="size-4 text-[8px]" />
          <span>{formatActorLabel(item.authorName, item.authorLogin)}</span>
          <span>·</span>
          <span>{`active ${item.updatedAt}`}</span>
        </p>
        {/* A title without spaces wraps inside the dialog instead of running past its edge. */}
        <h1 className="text-2xl leading-tight font-semibold tracking-tight wrap-anywhere">{item.title}</h1>
        {item.labels.length > 0 ? (
          <div className="flex flex-wrap gap-1.5">
            {item.labels.map((label) => (
              <LabelPill key={label.name} {...label} />
            ))}
          </div>
        ) : null}
      </div>
      <div className="flex min-w-[190px] justify-end">
        <a
          {...githubPullRequestLinkProps(item, webOrigin)}
          className={mergeClassNames(buttonVariants({ variant: "default", size: "sm" }), inertLink)}
        >
          <ExternalLink aria-hidden="true" />
          Open in GitHub
        </a>
      </div>
    </header>
  );
}

export interface DetailTabsProps {
  active: DetailTab;
  codeReviewEnabled: boolean;
  onChange: (tab: DetailTab) => void;
}

export function DetailTabs({ active, codeReviewEnabled, onChange }: DetailTabsProps) {
  const order: DetailTab[] = codeReviewEnabled ? ["overview", "code-review"] : ["overview"];
  const onKeyDown = (event: KeyboardEvent) => {
    const at = Math.max(0, order.indexOf(active));
    const next = {
      Home: 0,
      End: order.length - 1,
      ArrowRight: (at + 1) % order.length,
      ArrowLeft: (at - 1 + order.length) % order.length,
    }[event.key];
    if (next === undefined) return;
    event.preventDefault();
    const tab = order[next]!;
    onChange(tab);
    requestAnimationFrame(() => document.getElementById(`${tab}-tab`)?.focus());
  };
  const tab = (id: DetailTab, label: string, icon?: ReactNode) => (
    <button
      type="button"
      role="tab"
      id={`${id}-tab`}
      aria-controls={`${id}-panel`}
      aria-selected={active === id}
      tabIndex={active === id ? 0 : -1}
      onClick={() => onChange(id)}
      className={mergeClassNames(
        "-mb-px inline-flex items-center gap-1.5 border-b-2 px-1 py-2 text-sm font-medium outline-none",
        "focus-visible:rounded-sm focus-visible:ring-[3px] focus-visible:ring-ring",
        active === id
          ? "border-foreground text-foreground"
          : "border-transparent text-muted-foreground hover:text-foreground",
      )}
    >
      {icon}
      {label}
    </button>
  );
  return (
    <nav
      role="tablist"
      aria-label="Pull request detail sections"
      onKeyDown={onKeyDown}
      className="flex gap-5 border-b border-border px-[30px]"
    >
      {tab("overview", "Overview")}
      {codeReviewEnabled
        ? tab("code-review", "Code review", <FileSearch className="size-4" aria-hidden="true" />)
        : null}
    </nav>
  );
}

const decisionTexts: Record<ReviewDecision, string> = {
  approved: "approved",
  changes_requested: "changes req.",
  commented: "commented",
};

const decisionText = (decision: ReviewDecision | "pending") =>
  decision === "pending" ? "pending" : decisionTexts[decision];

const plural = (count: number, word: string) => `${count} ${word}${count === 1 ? "" : "s"}`;

function checksTone(state: string): string {
  if (state === "failure") return "text-destructive";
  if (state === "success") return "text-emerald-700";
  return "text-muted-foreground";
}

function SideSection({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section aria-label={title} className="flex flex-col gap-2 rounded-xl bg-muted/60 p-3">
      <h2 className="text-xs font-semibold text-muted-foreground">{title}</h2>
      {children}
    </section>
  );
}

function FactRow({ label, children }: { label: ReactNode; children: ReactNode }) {
  return (
    <div className="flex items-center justify-between gap-3 border-t border-border/70 py-1.5 text-sm first:border-t-0">
      <dt className="flex min-w-0 items-center gap-1.5 text-muted-foreground">{label}</dt>
      <dd className="flex min-w-0 items-center gap-1.5 text-right">{children}</dd>
    </div>
  );
}

export function DetailSidePanel({ item, newEventCount }: { item: BoardItem; newEventCount: number }) {
  const webOrigin = useGithubWebOrigin();
  const commits = item.activityEvents.filter((event) => event.type === "commit");
  const latest = [...commits].sort((a, b) => b.occurredAtIso.localeCompare(a.occurredAtIso)).slice(0, 3);
  return (
    <aside className="flex flex-col gap-4 border-t border-border pt-6 xl:border-t-0 xl:border-l xl:pt-0 xl:pl-6">
      <SideSection title="Catch up">
        <a
          {...githubPullRequestLinkProps(item, webOrigin)}
          className={mergeClassNames(buttonVariants({ variant: "outline", size: "sm" }), "w-full", inertLink)}
        >
          {newEventCount > 0 ? `Review in GitHub · ${plural(newEventCount, "new event")}` : "Review in GitHub"}
          <ExternalLink aria-hidden="true" />
        </a>
      </SideSection>
      <SideSection title="From GitHub">
        <dl>
          <FactRow label="opened">
            <span>{`${item.openedAt} by`}</span>
            <Avatar login={item.authorLogin} avatarUrl={item.authorAvatarUrl} className="size-4 text-[8px]" />
            <span className="truncate">{formatActorLabel(item.authorName, item.authorLogin)}</span>
          </FactRow>
          {item.size ? (
            <FactRow label="size">
              {`+${item.size.additions} / \u2212${item.size.deletions}`}
              {item.size.fileCount !== undefined ? ` · ${plural(item.size.fileCount, "file")}` : ""}
            </FactRow>
          ) : null}
          {item.checks ? (
            <FactRow label="checks">
              <span className={mergeClassNames("font-medium", checksTone(item.checks.state))}>
                {item.checks.state}
                {item.checks.totalCount ? ` · ${plural(item.checks.totalCount, "check")}` : ""}
              </span>
            </FactRow>
          ) : null}
          <FactRow label="your review">{decisionText(item.userLastReviewDecision)}</FactRow>
          {item.otherReviewers.map((reviewer) => (
            <FactRow
              key={reviewer.login}
              label={
                <>
                  <Avatar login={reviewer.login} avatarUrl={reviewer.avatarUrl} className="size-4 text-[8px]" />
                  <span className="truncate">{formatActorLabel(reviewer.name, reviewer.login)}</span>
                </>
              }
            >
              {decisionText(reviewer.decision)}
            </FactRow>
          ))}
          {item.reviewRounds > 0 ? (
            <FactRow label="rounds of changes">
              {item.reviewRounds > 2 ? `${item.reviewRounds} · unusually high` : String(item.reviewRounds)}
            </FactRow>
          ) : null}
        </dl>
      </SideSection>
      {latest.length > 0 ? (
        <SideSection title="Latest pushes">
          <ul className="flex flex-col gap-1.5">
            {latest.map((event) => (
              <li key={event.id} className="flex items-center gap-2 text-sm">
                <GitCommitHorizontal className="size-3.5 shrink-0 text-muted-foreground" aria-hidden="true" />
                <span className="min-w-0 truncate">
                  {event.action}
                  <Fragment>{` · ${event.occurredAt}`}</Fragment>
                </span>
              </li>
            ))}
          </ul>
        </SideSection>
      ) : null}
    </aside>
  );
}
