// The dashboard's pure board logic: the turn and label filters, the label
// options, card ids and order, the metrics over the open items and the label
// chip colours. No React here, so the rules test without a page.
import type { BoardItem } from "../../turn/board-item";
import type { PullRequestLabel } from "../../turn/types";

export type TurnFilter = "all" | "your-move" | "waiting" | "stalled";

export const turnFilters: readonly { id: TurnFilter; label: string; metric: keyof DashboardCounts }[] = [
  { id: "all", label: "All", metric: "openReviewCount" },
  { id: "your-move", label: "Your move", metric: "yourMoveCount" },
  { id: "waiting", label: "Waiting on author", metric: "waitingOnAuthorCount" },
  { id: "stalled", label: "Stalled", metric: "stalledCount" },
];

export interface DashboardCounts {
  openReviewCount: number;
  yourMoveCount: number;
  waitingOnAuthorCount: number;
  stalledCount: number;
}

export interface LabelOption {
  key: string;
  name: string;
  color?: string;
  description?: string;
  count: number;
}

/** The labels a card shows and the label filter looks at. */
export const shownLabelCount = 4;

export function labelKey(name: string): string {
  return name.trim().toLocaleLowerCase();
}

function isStalled(item: BoardItem): boolean {
  return item.workflowState === "stale" || item.waitingUrgency === "overdue";
}

export function matchesTurnFilter(item: BoardItem, filter: TurnFilter): boolean {
  switch (filter) {
    case "all":
      return true;
    case "your-move":
      return item.waitingOn === "you";
    case "waiting":
      return item.waitingOn === "author";
    case "stalled":
      return isStalled(item);
  }
}

export function matchesDashboardFilter(item: BoardItem, filter: TurnFilter, selectedKeys: readonly string[]): boolean {
  if (!matchesTurnFilter(item, filter)) return false;
  if (selectedKeys.length === 0) return true;
  const keys = new Set(item.labels.slice(0, shownLabelCount).map((label) => labelKey(label.name)));
  return selectedKeys.every((key) => keys.has(key));
}

const collator = new Intl.Collator(undefined, { sensitivity: "base" });

/**
 * Names compared without regard to letter case or accents, in every locale:
 * under LANG=C the collator compares code points, so the names are folded first.
 */
function foldedName(name: string): string {
  return name
    .normalize("NFD")
    .replace(/\p{Mn}/gu, "")
    .toLowerCase();
}

export function compareLabelNames(a: string, b: string): number {
  return collator.compare(foldedName(a), foldedName(b)) || collator.compare(a, b);
}

export function collectLabelFilters(items: readonly BoardItem[]): LabelOption[] {
  const options = new Map<string, LabelOption>();
  for (const item of items) {
    const seen = new Set<string>();
    for (const label of item.labels.slice(0, shownLabelCount)) {
      const key = labelKey(label.name);
      if (key === "" || seen.has(key)) continue;
      seen.add(key);
      const known = options.get(key);
      if (known) known.count += 1;
      else options.set(key, { key, name: label.name, color: label.color, description: label.description, count: 1 });
    }
  }
  return [...options.values()].sort((a, b) => b.count - a.count || compareLabelNames(a.name, b.name));
}

export function dashboardCardDomId(pullRequestId: string): string {
  return `dashboard-pr-card-${pullRequestId.replace(/[^A-Za-z0-9_-]/g, "-")}`;
}

function timeOf(iso: string): number {
  const time = Date.parse(iso);
  return Number.isNaN(time) ? Number.NEGATIVE_INFINITY : time;
}

/** Newest update first; equal times keep the given order (the sort is stable). */
export function cardsInOrder(
  items: readonly BoardItem[],
  filter: TurnFilter,
  selectedKeys: readonly string[],
): BoardItem[] {
  return items
    .filter((item) => matchesDashboardFilter(item, filter, selectedKeys))
    .sort((a, b) => timeOf(b.updatedAtIso) - timeOf(a.updatedAtIso));
}

/** Dark text on light label colours, white on dark ones. */
export function labelTextColor(hex: string): string {
  const red = Number.parseInt(hex.slice(0, 2), 16);
  const green = Number.parseInt(hex.slice(2, 4), 16);
  const blue = Number.parseInt(hex.slice(4, 6), 16);
  return (0.299 * red + 0.587 * green + 0.114 * blue) / 255 > 0.58 ? "#24292f" : "#ffffff";
}

/** GitHub's six-digit colour as the chip's colours; anything else gets the muted chip. */
export function labelChipColors(
  color: string | undefined,
): { backgroundColor: string; borderColor: string; color: string } | undefined {
  const digits = (color ?? "").replace(/^#/, "");
  if (!/^[0-9a-fA-F]{6}$/.test(digits)) return undefined;
  return { backgroundColor: `#${digits}`, borderColor: `#${digits}`, color: labelTextColor(digits) };
}

export function labelTooltip(label: Pick<PullRequestLabel, "name" | "description">): string {
  return label.description ? `${label.name}: ${label.description}` : label.name;
}

export function plural(count: number, singular: string, pluralText: string): string {
  return `${count} ${count === 1 ? singular : pluralText}`;
}

/** The facts under a card, in their order; the CI fact carries its tone. */
export function cardFacts(item: BoardItem): { text: string; tone?: "failure" | "success" | "muted" }[] {
  const facts: { text: string; tone?: "failure" | "success" | "muted" }[] = [];
  if (item.size) {
    facts.push({ text: `+${item.size.additions} \u2212${item.size.deletions}` });
    if (item.size.fileCount !== undefined) facts.push({ text: plural(item.size.fileCount, "file", "files") });
  }
  const looked = item.sinceYouLookedAtIso !== undefined;
  if (item.newCommitCount > 0) {
    facts.push({
      text: looked
        ? plural(item.newCommitCount, "new commit", "new commits")
        : plural(item.newCommitCount, "commit", "commits"),
    });
  } else facts.push({ text: "no new commits" });
  if (item.newReplyCount > 0) {
    facts.push({
      text: looked
        ? plural(item.newReplyCount, "new reply", "new replies")
        : plural(item.newReplyCount, "reply", "replies"),
    });
  } else facts.push({ text: "no new replies" });
  const resolved = item.sinceLastReview?.threadsResolvedCount ?? 0;
  if (resolved > 0) facts.push({ text: plural(resolved, "thread resolved", "threads resolved") });
  const awaiting = item.reviewThreads.filter(
    (thread) => thread.status === "unresolved" && thread.awaitingYourReply,
  ).length;
  if (awaiting > 0) facts.push({ text: `${awaiting} awaiting your reply` });
  if (item.checks) {
    const state = item.checks.state;
    facts.push({
      text: `CI ${state}`,
      tone: state === "failure" ? "failure" : state === "success" ? "success" : "muted",
    });
  }
  return facts;
}
