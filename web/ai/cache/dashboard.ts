// The AI dashboard: the summary and the cards, each card kept under the
// fingerprint of its item, read back, regenerated for the items that changed,
// and judged stale.

import type { Database } from "../../store/database";
import { dashboardSummaryPullRequestId } from "../../store/ids";
import { toIsoTime } from "../../turn/time";
import { withDiscussionExcerpts } from "../dashboard/discussion";
import { assembleDashboardCards, computeDashboardFingerprints, splitDashboardItems } from "../dashboard/fingerprints";
import { normalizeDashboardResponse } from "../dashboard/normalize";
import { buildDashboardPrompt } from "../dashboard/prompt";
import { aiDashboardSchema, aiDashboardSchemaName } from "../dashboard/schema";
import type {
  AiDashboardContent,
  CachedCardInfo,
  DashboardCard,
  DashboardInput,
  StartHere,
  WhatMoved,
} from "../dashboard/types";
import type { AiCacheEnvironment } from "./environment";
import { applyTurnVerdicts, countedVerdicts, refreshTurnVerdicts } from "./verdicts";
import {
  dashboardSummaryKind,
  parseDashboardSummary,
  pruneCards,
  readCardRows,
  readDashboardSummaryRow,
  writeCardRow,
  writeSummaryRow,
  type CachedCard,
} from "./rows";

const noOpenReviewsMessage = "There are no open reviews to brief right now.";
const summaryMissingMessage = "The dashboard summary is missing; regenerate it.";

export interface AiDashboard {
  content: { startHere: StartHere; whatMoved: WhatMoved; cards: DashboardCard[] };
  generatedAt: string;
  model: string;
  isStale: boolean;
}

/**
 * The input as generation sees it: the stored verdicts still valid applied,
 * then the discussion excerpts. Reads and freshness use it too, so a board
 * built before its verdicts arrived reads the same cards as one built after.
 */
async function extendedInput(
  env: AiCacheEnvironment,
  database: Database,
  input: DashboardInput,
  model: string,
): Promise<DashboardInput> {
  const { counted } = await countedVerdicts(env, database, input, model, false);
  return withDiscussionExcerpts(database, applyTurnVerdicts(env, input, counted));
}

interface StoredCards {
  /** The items' ids, in board order. */
  ids: string[];
  fingerprints: Map<string, string>;
  stored: Map<string, CachedCard>;
}

/** The fingerprints the items have now beside the cards stored for them. */
async function storedCardsOf(database: Database, input: DashboardInput, model: string): Promise<StoredCards> {
  const ids = input.items.map((item) => item.id);
  const fingerprints = await computeDashboardFingerprints(input.items, model);
  const stored = await readCardRows(database, ids);
  return { ids, fingerprints, stored };
}

function cachedInfo(cards: ReadonlyMap<string, CachedCard>): Map<string, CachedCardInfo> {
  return new Map(
    [...cards].map(([id, cached]) => [id, { fingerprint: cached.row.fingerprint, hasSummary: cached.hasSummary }]),
  );
}

function cardsOf(cards: ReadonlyMap<string, CachedCard>): Map<string, DashboardCard> {
  return new Map([...cards].map(([id, cached]) => [id, cached.card]));
}

export async function getDesktopAiDashboard(
  env: AiCacheEnvironment,
  input: DashboardInput,
): Promise<AiDashboard | null> {
  const database = await env.database();
  const summaryRow = await readDashboardSummaryRow(database);
  if (!summaryRow) return null;
  const { model } = await env.readAiSettings(database);
  const extended = await extendedInput(env, database, input, model);
  const { ids, fingerprints, stored } = await storedCardsOf(database, extended, model);
  const cards = assembleDashboardCards(ids, [], cardsOf(stored));
  if (cards.length === 0) return null;
  const isStale = ids.some((id) => stored.get(id)?.row.fingerprint !== fingerprints.get(id));
  const summary = parseDashboardSummary(summaryRow);
  if (!summary) return null;
  return { content: { ...summary, cards }, generatedAt: summaryRow.generated_at, model: summaryRow.model, isStale };
}

/**
 * Refreshes the verdicts, then asks the model for the cards whose items
 * changed (the others go as context with their stored summaries) and a new
 * summary; with nothing changed the stored dashboard is the answer.
 */
export async function generateDesktopAiDashboard(
  env: AiCacheEnvironment,
  input: DashboardInput,
  options: { force?: boolean } = {},
): Promise<AiDashboard> {
  const database = await env.database();
  const provider = await env.resolveAiProviderConfig(database);
  if (input.items.length === 0) throw new Error(noOpenReviewsMessage);
  const force = options.force === true;
  const { turns } = await refreshTurnVerdicts(env, database, input, provider, force);
  const extended = await withDiscussionExcerpts(database, applyTurnVerdicts(env, input, turns));
  const { ids, fingerprints, stored } = await storedCardsOf(database, extended, provider.model);
  let { full, reference } = splitDashboardItems(extended.items, fingerprints, cachedInfo(stored), { force });
  const generatedAt = toIsoTime(env.now());

  if (full.length === 0) {
    const unchanged = await unchangedDashboard(database, ids, stored);
    if (unchanged) return unchanged;
    reference = extended.items;
    full = [];
  }

  const prompt = buildDashboardPrompt({
    metrics: extended.metrics,
    fullItems: full,
    referenceItems: reference.map((item) => ({
      item,
      machineSummary: stored.get(item.id)?.row.machine_summary ?? "",
    })),
  });
  const answer = await env.runStructuredCall(provider, {
    ...prompt,
    schemaName: aiDashboardSchemaName,
    schema: aiDashboardSchema,
  });
  const content = normalizeDashboardResponse(answer, ids);
  await writeDashboard(database, content, { ids, fingerprints, model: provider.model, generatedAt });

  const referenceIds = new Set(reference.map((item) => item.id));
  const cachedReference = new Map([...cardsOf(stored)].filter(([id]) => referenceIds.has(id)));
  return {
    content: {
      startHere: content.startHere,
      whatMoved: content.whatMoved,
      cards: assembleDashboardCards(ids, freshCards(content), cachedReference),
    },
    generatedAt,
    model: provider.model,
    isStale: false,
  };
}

/**
 * With no item changed, the stored dashboard; undefined when its summary no
 * longer reads, so that every item goes to the model again as context.
 */
async function unchangedDashboard(
  database: Database,
  ids: readonly string[],
  stored: ReadonlyMap<string, CachedCard>,
): Promise<AiDashboard | undefined> {
  await pruneCards(database, ids);
  const summaryRow = await readDashboardSummaryRow(database);
  if (!summaryRow) throw new Error(summaryMissingMessage);
  const summary = parseDashboardSummary(summaryRow);
  if (!summary) return undefined;
  const cards = assembleDashboardCards(ids, [], cardsOf(stored));
  return {
    content: { ...summary, cards },
    generatedAt: summaryRow.generated_at,
    model: summaryRow.model,
    isStale: false,
  };
}

/** The answer's cards as the views show them: the machine summary stays in the store. */
function freshCards(content: AiDashboardContent): DashboardCard[] {
  return content.cards.map(({ pullRequestId, summary, sinceYouLooked, nextAction }) => ({
    pullRequestId,
    summary,
    sinceYouLooked,
    nextAction,
  }));
}

/** Stores the answer's cards under their items' fingerprints, drops the cards of items gone, and the summary. */
async function writeDashboard(
  database: Database,
  content: AiDashboardContent,
  of: { ids: readonly string[]; fingerprints: ReadonlyMap<string, string>; model: string; generatedAt: string },
): Promise<void> {
  for (const card of content.cards) {
    const fingerprint = of.fingerprints.get(card.pullRequestId);
    if (fingerprint !== undefined) await writeCardRow(database, card, fingerprint, of.model, of.generatedAt);
  }
  await pruneCards(database, of.ids);
  await writeSummaryRow(database, {
    pullRequestId: dashboardSummaryPullRequestId,
    kind: dashboardSummaryKind,
    cacheKey: "",
    model: of.model,
    content: { startHere: content.startHere, whatMoved: content.whatMoved },
    generatedAt: of.generatedAt,
  });
}

/** Stale when generation would send some item in full: no summary, another model, or a changed item. */
export async function isDashboardStale(
  env: AiCacheEnvironment,
  database: Database,
  input: DashboardInput,
  model: string,
): Promise<boolean> {
  if (input.items.length === 0) return false;
  const summaryRow = await readDashboardSummaryRow(database);
  if (!summaryRow || summaryRow.model !== model || !parseDashboardSummary(summaryRow)) return true;
  const extended = await extendedInput(env, database, input, model);
  const { fingerprints, stored } = await storedCardsOf(database, extended, model);
  return splitDashboardItems(extended.items, fingerprints, cachedInfo(stored)).full.length > 0;
}
