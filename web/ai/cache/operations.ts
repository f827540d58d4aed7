// The AI result caches: the dashboard summary and cards, the turn verdicts and
// the briefs, with the read, generate and freshness operations over them. Every
// operation re-reads the tables; nothing is kept in memory.

import { sha256Hex } from "../../edge/crypto";
import { failureSentence } from "../../edge/errors";
import { parseJson } from "../../edge/values";
import type { Database } from "../../store/database";
import type { GithubCredentials } from "../../store/vault";
import { defaultBoardId, dashboardSummaryPullRequestId } from "../../store/ids";
import { selectPullRequestRows, type PullRequestRow } from "../../store/read-models/queries";
import { loadBoardItemForPullRequest, type LoadedBoardItem } from "../../store/read-models/board-item";
import { boardFilterOf, pullRequestNotFound } from "../../store/read-models/scope";
import { formatCompactAge } from "../../turn/inbox";
import { toIsoTime } from "../../turn/time";
import type { BoardScope, TurnVerdict } from "../../turn/types";
import { allowedThreadKeys, buildPrBriefPrompt } from "../brief/prompt";
import { briefNewEvents, briefThreads, buildPrBriefInput } from "../brief/input";
import { normalizePrBrief } from "../brief/normalize";
import { prBriefPromptVersion, prBriefSchema, prBriefSchemaName } from "../brief/schema";
import type { PrBriefContent } from "../brief/types";
import { loadDiscussion, withDiscussionExcerpts } from "../dashboard/discussion";
import { assembleDashboardCards, computeDashboardFingerprints, splitDashboardItems } from "../dashboard/fingerprints";
import { orderedInputItem } from "../dashboard/input";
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
import { buildTurnInferenceInputs } from "../turn-inference/input";
import {
  computeTurnFingerprints,
  inferTurns,
  missingVerdictMessage,
  turnInferenceFailedMessage,
} from "../turn-inference/verdicts";
import type { TurnInferenceInput } from "../turn-inference/types";
import type { AiCacheEnvironment, AiProviderConfig } from "./environment";
import {
  briefKind,
  clearTurnFailure,
  dashboardSummaryKind,
  parseDashboardSummary,
  placeholders,
  pruneCards,
  pruneVerdicts,
  readCardRows,
  readDashboardSummaryRow,
  readSummaryRow,
  readSummaryRowsOf,
  readTurnFailure,
  readVerdictRows,
  selectBoardIds,
  writeCardRow,
  writeSummaryRow,
  writeTurnFailure,
  writeVerdictRow,
  type CachedCard,
} from "./rows";

export const noOpenReviewsMessage = "There are no open reviews to brief right now.";
export const summaryMissingMessage = "The dashboard summary is missing; regenerate it.";
export const briefNeedsGithubMessage =
  "Generating a brief needs GitHub access to fetch the diff. Configure GitHub in Settings first.";
export const noChangedFilesMessage =
  "GitHub returned no changed files for this pull request, so there is no diff to brief.";

export interface AiDashboard {
  content: { startHere: StartHere; whatMoved: WhatMoved; cards: DashboardCard[] };
  generatedAt: string;
  model: string;
  isStale: boolean;
}

export interface AiFreshness {
  dashboardStale: boolean;
  stalePrBriefIds: string[];
}

export interface TurnVerdicts {
  turns: Record<string, TurnVerdict>;
  errorMessage?: string;
}

export interface PrBriefResult {
  content: PrBriefContent;
  generatedAt: string;
  model: string;
  isStale: boolean;
}

export interface AiCacheOperations {
  getDesktopAiDashboard(input: DashboardInput): Promise<AiDashboard | null>;
  generateDesktopAiDashboard(input: DashboardInput, options?: { force?: boolean }): Promise<AiDashboard>;
  getDesktopAiFreshness(input: DashboardInput): Promise<AiFreshness>;
  computeAiFreshness(database: Database, input: DashboardInput): Promise<AiFreshness>;
  getDesktopAiTurnVerdicts(input: DashboardInput): Promise<TurnVerdicts>;
  getDesktopAiPrBrief(pullRequestId: string, scope?: BoardScope): Promise<PrBriefResult | null>;
  generateDesktopAiPrBrief(pullRequestId: string, scope?: BoardScope): Promise<PrBriefResult>;
  prBriefCacheKey(database: Database, pullRequestId: string, model: string): Promise<string>;
  refreshTurnVerdicts(
    database: Database,
    input: DashboardInput,
    provider: AiProviderConfig,
    force: boolean,
  ): Promise<TurnVerdicts>;
  applyTurnVerdicts(input: DashboardInput, turns: Readonly<Record<string, TurnVerdict>>): DashboardInput;
  loadBoardItemForPullRequest(database: Database, pullRequestId: string): Promise<LoadedBoardItem>;
}

/** The brief cache keys of several pull requests under one model, from two selects. */
async function prBriefCacheKeys(
  database: Database,
  pullRequestIds: readonly string[],
  model: string,
): Promise<Map<string, string>> {
  if (pullRequestIds.length === 0) return new Map();
  const [pullRequests, boardItems] = await Promise.all([
    database.select<{ id: string; latest_commit_sha: string | null; github_updated_at: string | null }>(
      `select id, latest_commit_sha, github_updated_at from pull_requests where id in (${placeholders(pullRequestIds.length)})`,
      [...pullRequestIds],
    ),
    database.select<{ pull_request_id: string; last_seen_at: string | null }>(
      `select pull_request_id, last_seen_at from board_items where board_id = $1 and pull_request_id in (${placeholders(pullRequestIds.length, 2)})`,
      [defaultBoardId, ...pullRequestIds],
    ),
  ]);
  const rows = new Map(pullRequests.map((row) => [row.id, row]));
  const seen = new Map(boardItems.map((row) => [row.pull_request_id, row.last_seen_at]));
  const keys = await Promise.all(
    pullRequestIds.map((id) =>
      sha256Hex(
        [
          "pr-brief",
          `prompt-v${prBriefPromptVersion}`,
          model,
          rows.get(id)?.latest_commit_sha ?? "",
          rows.get(id)?.github_updated_at ?? "",
          seen.get(id) ?? "",
        ].join("\n"),
      ),
    ),
  );
  return new Map(pullRequestIds.map((id, index) => [id, keys[index]!]));
}

async function prBriefCacheKey(database: Database, pullRequestId: string, model: string): Promise<string> {
  return (await prBriefCacheKeys(database, [pullRequestId], model)).get(pullRequestId)!;
}

/** The board input with the AI's turns in place of the structural ones, and the counts that follow from them. */
function applyTurnVerdicts(
  env: Pick<AiCacheEnvironment, "now">,
  input: DashboardInput,
  turns: Readonly<Record<string, TurnVerdict>>,
): DashboardInput {
  const verdictOf = (id: string) => (Object.hasOwn(turns, id) ? turns[id] : undefined);
  const items = input.items.map((item) => {
    const verdict = verdictOf(item.id);
    if (!verdict) return item;
    return orderedInputItem({
      ...item,
      waitingOn: verdict.owner === "viewer" ? "you" : verdict.owner === "author" ? "author" : "none",
      waitingAge:
        verdict.sinceEventAt !== undefined ? formatCompactAge(verdict.sinceEventAt, env.now()) : item.waitingAge,
      turnInferred: true,
      turnRationale: verdict.rationale,
      turnConfidence: verdict.confidence,
    });
  });
  return {
    metrics: {
      ...input.metrics,
      yourMoveCount: items.filter((item) => item.waitingOn === "you").length,
      waitingOnAuthorCount: items.filter((item) => item.waitingOn === "author").length,
    },
    items,
  };
}

/** One pull request as a board item, classified now with the page's GitHub settings. */
function loadBoardItem(
  env: Pick<AiCacheEnvironment, "readGithubSettings" | "now">,
  database: Database,
  pullRequestId: string,
): Promise<LoadedBoardItem> {
  return loadBoardItemForPullRequest(database, pullRequestId, {
    readGithubSettings: env.readGithubSettings,
    now: env.now(),
  });
}

interface CountedVerdicts {
  inputs: TurnInferenceInput[];
  fingerprints: Map<string, string>;
  counted: Record<string, TurnVerdict>;
}

/** The turn inputs, their fingerprints and the stored verdicts still valid for them. */
async function countedVerdicts(
  env: AiCacheEnvironment,
  database: Database,
  input: DashboardInput,
  model: string,
  force: boolean,
): Promise<CountedVerdicts> {
  const inputs = await buildTurnInferenceInputs(database, input, {
    readGithubSettings: env.readGithubSettings,
    now: env.now(),
  });
  const fingerprints = await computeTurnFingerprints(inputs, model);
  const rows = await readVerdictRows(
    database,
    inputs.map((entry) => entry.id),
  );
  const counted: Record<string, TurnVerdict> = {};
  if (!force) {
    for (const entry of inputs) {
      const row = rows.get(entry.id);
      if (row && row.verdict && row.model === model && row.fingerprint === fingerprints.get(entry.id))
        counted[entry.id] = row.verdict;
    }
  }
  return { inputs, fingerprints, counted };
}

/**
 * Asks the model for the verdicts that are missing or out of date and stores
 * them; a failed or partial answer keeps the valid ones and records why.
 */
async function refreshTurnVerdicts(
  env: AiCacheEnvironment,
  database: Database,
  input: DashboardInput,
  provider: AiProviderConfig,
  force: boolean,
): Promise<TurnVerdicts> {
  const { inputs, fingerprints, counted } = await countedVerdicts(env, database, input, provider.model, force);
  if (inputs.length === 0) return { turns: {} };
  const inputIds = input.items.map((item) => item.id);
  const asked = inputs.filter((entry) => !Object.hasOwn(counted, entry.id));
  if (asked.length === 0) {
    await pruneVerdicts(database, inputIds);
    return { turns: counted };
  }
  let fresh: Map<string, TurnVerdict>;
  try {
    fresh = await inferTurns(asked, (request) => env.runStructuredCall(provider, request));
  } catch (error) {
    const message = failureSentence(error, turnInferenceFailedMessage);
    await writeTurnFailure(database, message, new Date(env.now()));
    await pruneVerdicts(database, inputIds);
    return { turns: counted, errorMessage: message };
  }
  const generatedAt = toIsoTime(env.now());
  for (const [id, verdict] of fresh)
    await writeVerdictRow(database, id, verdict, fingerprints.get(id)!, provider.model, generatedAt);
  await pruneVerdicts(database, inputIds);
  const turns: Record<string, TurnVerdict> = { ...counted };
  for (const [id, verdict] of fresh) turns[id] = verdict;
  const missing = asked.filter((entry) => !fresh.has(entry.id)).length;
  if (missing > 0) {
    const message = missingVerdictMessage(missing);
    await writeTurnFailure(database, message, new Date(env.now()));
    return { turns, errorMessage: message };
  }
  await clearTurnFailure(database);
  return { turns };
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

async function getDesktopAiDashboard(env: AiCacheEnvironment, input: DashboardInput): Promise<AiDashboard | null> {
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
async function generateDesktopAiDashboard(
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

async function computeAiFreshness(
  env: AiCacheEnvironment,
  database: Database,
  input: DashboardInput,
): Promise<AiFreshness> {
  const settings = await env.readAiSettings(database);
  if (!env.isAiActive(settings)) return { dashboardStale: false, stalePrBriefIds: [] };
  const onBoard = await selectBoardIds(database);
  const ids = input.items.map((item) => item.id).filter((id) => onBoard.has(id));
  const [briefs, keys] = await Promise.all([
    readSummaryRowsOf(database, ids, briefKind),
    prBriefCacheKeys(database, ids, settings.model),
  ]);
  const stalePrBriefIds = ids.filter((id) => briefs.get(id)?.cache_key !== keys.get(id));
  return { dashboardStale: await isDashboardStale(env, database, input, settings.model), stalePrBriefIds };
}

/** Stale when generation would send some item in full: no summary, another model, or a changed item. */
async function isDashboardStale(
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

async function getDesktopAiTurnVerdicts(env: AiCacheEnvironment, input: DashboardInput): Promise<TurnVerdicts> {
  const database = await env.database();
  const settings = await env.readAiSettings(database);
  if (!settings.enabled || input.items.length === 0) return { turns: {} };
  const { counted } = await countedVerdicts(env, database, input, settings.model, false);
  const errorMessage = await readTurnFailure(database);
  return errorMessage === undefined ? { turns: counted } : { turns: counted, errorMessage };
}

async function readPullRequestRow(database: Database, pullRequestId: string): Promise<PullRequestRow> {
  const [row] = await selectPullRequestRows(database, { id: pullRequestId });
  if (!row) throw pullRequestNotFound();
  return row;
}

async function getDesktopAiPrBrief(
  env: AiCacheEnvironment,
  pullRequestId: string,
  scope: BoardScope = {},
): Promise<PrBriefResult | null> {
  const database = await env.database();
  await env.assertPullRequestInBoardScope(database, pullRequestId, boardFilterOf(scope));
  const row = await readSummaryRow(database, pullRequestId, briefKind);
  if (!row) return null;
  const settings = await env.readAiSettings(database);
  const loaded = await loadBoardItem(env, database, pullRequestId);
  const keys = allowedThreadKeys(
    briefThreads(loaded.pullRequest, await loadDiscussion(database, pullRequestId), loaded.viewerLogin),
  );
  let content: PrBriefContent;
  try {
    content = normalizePrBrief(parseJson(row.content_json), keys);
  } catch {
    // A stored brief that no longer reads as one is as good as none.
    return null;
  }
  const isStale = (await prBriefCacheKey(database, pullRequestId, settings.model)) !== row.cache_key;
  return { content, generatedAt: row.generated_at, model: row.model, isStale };
}

/** What the brief's prompt is built from, and the thread keys its answer may cite. */
interface BriefMaterial {
  prompt: { system: string; user: string };
  keys: string[];
}

/**
 * Gathers the brief's facts: the item and its discussion from the store, the
 * code around its threads, its commits and changed files from the mirror when
 * there is one, else the files from GitHub.
 */
async function briefMaterial(
  env: AiCacheEnvironment,
  database: Database,
  row: PullRequestRow,
  credentials: GithubCredentials,
): Promise<BriefMaterial> {
  const pullRequestId = row.id;
  const loaded = await loadBoardItem(env, database, pullRequestId);
  const comments = await loadDiscussion(database, pullRequestId);
  const threads = briefThreads(loaded.pullRequest, comments, loaded.viewerLogin);
  const keys = allowedThreadKeys(threads);
  const newEvents = briefNewEvents(loaded.pullRequest, comments, loaded.viewerLogin, loaded.item.lastSeenAtIso);
  const mirrors = env.mirrors;
  const mirror = mirrors ? await mirrors.prepareMirror(row, credentials) : null;
  const threadCodeContext = mirror && mirrors ? await mirrors.loadThreadCodeContext(mirror, threads) : undefined;
  const commits = mirror && mirrors ? await mirrors.loadCommitContext(mirror) : undefined;
  const files = mirrors
    ? await mirrors.listChangedFiles(database, row, credentials, mirror)
    : await env.listGithubChangedFiles(credentials, row);
  if (!files) throw new Error(noChangedFilesMessage);

  const prompt = buildPrBriefPrompt(
    buildPrBriefInput(loaded.item, loaded.pullRequest, {
      viewerLogin: loaded.viewerLogin,
      threads,
      comments,
      newEvents,
      files,
      ...(commits && commits.length > 0 ? { commits } : {}),
      ...(threadCodeContext && threadCodeContext.length > 0 ? { threadCodeContext } : {}),
    }),
  );
  return { prompt, keys };
}

async function generateDesktopAiPrBrief(
  env: AiCacheEnvironment,
  pullRequestId: string,
  scope: BoardScope = {},
): Promise<PrBriefResult> {
  const database = await env.database();
  const provider = await env.resolveAiProviderConfig(database);
  await env.assertPullRequestInBoardScope(database, pullRequestId, boardFilterOf(scope));
  const row = await readPullRequestRow(database, pullRequestId);
  const credentials = await env.loadGithubCredentials(database);
  if (!credentials) throw new Error(briefNeedsGithubMessage);
  // The key of the facts the prompt is built from: a sync during the model
  // call must leave the stored brief stale, not fresh.
  const cacheKey = await prBriefCacheKey(database, pullRequestId, provider.model);
  const { prompt, keys } = await briefMaterial(env, database, row, credentials);
  const answer = await env.runStructuredCall(provider, {
    ...prompt,
    schemaName: prBriefSchemaName,
    schema: prBriefSchema,
  });
  const content = normalizePrBrief(answer, keys);
  const generatedAt = toIsoTime(env.now());
  await writeSummaryRow(database, {
    pullRequestId,
    kind: briefKind,
    cacheKey,
    model: provider.model,
    content,
    generatedAt,
  });
  const isStale = (await prBriefCacheKey(database, pullRequestId, provider.model)) !== cacheKey;
  return { content, generatedAt, model: provider.model, isStale };
}

/** The operations bound to one environment. */
export function createAiCacheOperations(env: AiCacheEnvironment): AiCacheOperations {
  return {
    getDesktopAiDashboard: (input) => getDesktopAiDashboard(env, input),
    generateDesktopAiDashboard: (input, options) => generateDesktopAiDashboard(env, input, options),
    getDesktopAiFreshness: async (input) => computeAiFreshness(env, await env.database(), input),
    computeAiFreshness: (database, input) => computeAiFreshness(env, database, input),
    getDesktopAiTurnVerdicts: (input) => getDesktopAiTurnVerdicts(env, input),
    getDesktopAiPrBrief: (pullRequestId, scope) => getDesktopAiPrBrief(env, pullRequestId, scope),
    generateDesktopAiPrBrief: (pullRequestId, scope) => generateDesktopAiPrBrief(env, pullRequestId, scope),
    prBriefCacheKey,
    refreshTurnVerdicts: (database, input, provider, force) =>
      refreshTurnVerdicts(env, database, input, provider, force),
    applyTurnVerdicts: (input, turns) => applyTurnVerdicts(env, input, turns),
    loadBoardItemForPullRequest: (database, pullRequestId) => loadBoardItem(env, database, pullRequestId),
  };
}
