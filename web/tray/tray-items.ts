// The up to five pull requests the tray's "Your turn" section lists.
import { canonicalGithubPullRequestUrl } from "../edge/links";
import type { BoardItem } from "../turn/board-item";

export interface TrayReviewItem {
  repository: string;
  number: number;
  title: string;
  url: string;
}

export const trayReviewItemLimit = 5;

type TrayCandidate = Pick<
  BoardItem,
  | "state"
  | "waitingOn"
  | "unansweredReviewRequest"
  | "waitingUrgency"
  | "unseenEventCount"
  | "updatedAtIso"
  | "repository"
  | "number"
  | "title"
  | "url"
>;

export function trayUrgencyRank(urgency: string): number {
  return urgency === "overdue" ? 0 : urgency === "elevated" ? 1 : 2;
}

export function compareTrayCandidates(a: TrayCandidate, b: TrayCandidate): number {
  if (a.unansweredReviewRequest !== b.unansweredReviewRequest) return a.unansweredReviewRequest ? -1 : 1;
  const urgency = trayUrgencyRank(a.waitingUrgency) - trayUrgencyRank(b.waitingUrgency);
  if (urgency !== 0) return urgency;
  if (a.unseenEventCount !== b.unseenEventCount) return b.unseenEventCount - a.unseenEventCount;
  const aTime = Date.parse(a.updatedAtIso);
  const bTime = Date.parse(b.updatedAtIso);
  if (!Number.isNaN(aTime) && !Number.isNaN(bTime) && aTime !== bTime) return bTime - aTime;
  const repository = a.repository.localeCompare(b.repository);
  if (repository !== 0) return repository;
  return a.number - b.number;
}

/**
 * Open items waiting on the user, most pressing first. An item whose address is
 * not a canonical GitHub pull-request address (an explicit port only on the
 * configured server's `webOrigin`) never reaches the tray, whose menu opens it
 * in the browser.
 */
export function selectTrayReviewItems(items: readonly TrayCandidate[], webOrigin?: string): TrayReviewItem[] {
  return items
    .filter((item) => item.state === "open" && item.waitingOn === "you")
    .flatMap((item) => {
      const url = canonicalGithubPullRequestUrl(item, webOrigin);
      return url ? [{ item, url }] : [];
    })
    .sort((a, b) => compareTrayCandidates(a.item, b.item))
    .slice(0, trayReviewItemLimit)
    .map(({ item, url }) => ({ repository: item.repository, number: item.number, title: item.title, url }));
}
