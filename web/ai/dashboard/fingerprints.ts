// Per-card fingerprints and the split into pull requests that need a fresh card
// and those sent as context only. Time-relative texts stay out of the
// fingerprint, so the passing of time alone never makes a card stale.

import { sha256Hex } from "../../edge/crypto";
import { dashboardInputItemKeys, type CachedCardInfo, type DashboardCard, type DashboardInputItem } from "./types";

export const dashboardPromptVersion = 5;

// Texts and flags that follow from the clock, not from the pull request.
const timeRelativeKeys: ReadonlySet<keyof DashboardInputItem> = new Set([
  "waitingAge",
  "waitingUrgency",
  "isStalled",
  "openedAt",
  "updatedAt",
  "turnInferred",
]);
const fingerprintKeys = dashboardInputItemKeys.filter((key) => !timeRelativeKeys.has(key));

/** The compact JSON the fingerprint covers, keys in their fixed order. */
export function dashboardFingerprintJson(item: DashboardInputItem): string {
  const record: Record<string, unknown> = {};
  for (const key of fingerprintKeys) {
    const value = item[key];
    if (value === undefined || value === null) continue;
    if (key === "sinceLastReview") {
      const since = item.sinceLastReview!;
      record[key] = {
        decision: since.decision,
        commitCount: since.commitCount,
        replyCount: since.replyCount,
        threadsResolvedCount: since.threadsResolvedCount,
      };
    } else {
      record[key] = value;
    }
  }
  return JSON.stringify(record);
}

export function dashboardItemFingerprint(item: DashboardInputItem, model: string): Promise<string> {
  return sha256Hex(`${model}\nprompt-v${dashboardPromptVersion}\n${dashboardFingerprintJson(item)}`);
}

export async function computeDashboardFingerprints(
  items: readonly DashboardInputItem[],
  model: string,
): Promise<Map<string, string>> {
  const prints = await Promise.all(items.map((item) => dashboardItemFingerprint(item, model)));
  return new Map(items.map((item, index) => [item.id, prints[index]!]));
}

export function splitDashboardItems(
  items: readonly DashboardInputItem[],
  fingerprints: ReadonlyMap<string, string>,
  cached: ReadonlyMap<string, CachedCardInfo>,
  options: { force?: boolean } = {},
): { full: DashboardInputItem[]; reference: DashboardInputItem[] } {
  if (options.force) return { full: [...items], reference: [] };
  const full: DashboardInputItem[] = [];
  const reference: DashboardInputItem[] = [];
  for (const item of items) {
    const card = cached.get(item.id);
    const current = fingerprints.get(item.id);
    if (card && card.hasSummary && current !== undefined && card.fingerprint === current) reference.push(item);
    else full.push(item);
  }
  return { full, reference };
}

/** Cards in the order of the ids: the fresh one (the last of a repeated id), else the cached one. */
export function assembleDashboardCards<Card extends DashboardCard>(
  pullRequestIds: readonly string[],
  fresh: readonly Card[],
  cached: ReadonlyMap<string, Card>,
): Card[] {
  const freshById = new Map<string, Card>();
  for (const card of fresh) freshById.set(card.pullRequestId, card);
  const cards: Card[] = [];
  for (const id of pullRequestIds) {
    const card = freshById.get(id) ?? cached.get(id);
    if (card) cards.push(card);
  }
  return cards;
}
