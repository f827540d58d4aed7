// The AI result caches bound to one environment: the dashboard summary and
// cards (dashboard.ts), the turn verdicts (verdicts.ts) and the briefs
// (brief.ts), with the freshness of all of them here. Every operation
// re-reads the tables (rows.ts); nothing is kept in memory.

import type { Database } from "../../store/database";
import type { LoadedBoardItem } from "../../store/read-models/board-item";
import type { BoardScope, TurnVerdict } from "../../turn/types";
import type { DashboardInput } from "../dashboard/types";
import {
  generateDesktopAiPrBrief,
  getDesktopAiPrBrief,
  loadBoardItem,
  prBriefCacheKey,
  prBriefCacheKeys,
  type PrBriefResult,
} from "./brief";
import { generateDesktopAiDashboard, getDesktopAiDashboard, isDashboardStale, type AiDashboard } from "./dashboard";
import type { AiCacheEnvironment, AiProviderConfig } from "./environment";
import { readSummaryRowsOf, selectBoardIds, briefKind } from "./rows";
import { applyTurnVerdicts, getDesktopAiTurnVerdicts, refreshTurnVerdicts, type TurnVerdicts } from "./verdicts";

export type { AiDashboard } from "./dashboard";
export type { PrBriefResult } from "./brief";
export type { TurnVerdicts } from "./verdicts";

export interface AiFreshness {
  dashboardStale: boolean;
  stalePrBriefIds: string[];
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
