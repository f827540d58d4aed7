// The cache tables' rows: reads and single-statement upserts.

import { isRecord, parseJson } from "../../edge/values";
import type { Database } from "../../store/database";
import { defaultBoardId, dashboardSummaryPullRequestId } from "../../store/ids";
import { deleteSetting, getSetting, putSetting } from "../../store/settings/store";
import type { TurnVerdict } from "../../turn/types";
import type { AnswerCard, DashboardCard, StartHere, WhatMoved } from "../dashboard/types";
import { parseStoredVerdict } from "../turn-inference/verdicts";

export const dashboardSummaryKind = "ai-dashboard";
export const briefKind = "pr-brief";
export const turnFailureKey = "ai-turn-inference-last-failure";

export function placeholders(count: number, first = 1): string {
  return Array.from({ length: count }, (_, index) => `$${index + first}`).join(", ");
}

export interface SummaryRow {
  pull_request_id: string;
  kind: string;
  cache_key: string;
  model: string;
  content_json: string;
  generated_at: string;
}

export async function readSummaryRow(
  database: Database,
  pullRequestId: string,
  kind: string,
): Promise<SummaryRow | undefined> {
  const rows = await database.select<SummaryRow>(
    "select pull_request_id, kind, cache_key, model, content_json, generated_at from ai_summaries where pull_request_id = $1 and kind = $2",
    [pullRequestId, kind],
  );
  return rows[0];
}

/** The rows of one kind of several pull requests, by pull request id. */
export async function readSummaryRowsOf(
  database: Database,
  pullRequestIds: readonly string[],
  kind: string,
): Promise<Map<string, SummaryRow>> {
  if (pullRequestIds.length === 0) return new Map();
  const rows = await database.select<SummaryRow>(
    `select pull_request_id, kind, cache_key, model, content_json, generated_at from ai_summaries
where kind = $1 and pull_request_id in (${placeholders(pullRequestIds.length, 2)})`,
    [kind, ...pullRequestIds],
  );
  return new Map(rows.map((row) => [row.pull_request_id, row]));
}

export async function writeSummaryRow(
  database: Database,
  row: { pullRequestId: string; kind: string; cacheKey: string; model: string; content: unknown; generatedAt: string },
): Promise<void> {
  await database.execute(
    `insert into ai_summaries (pull_request_id, kind, cache_key, model, content_json, generated_at) values ($1, $2, $3, $4, $5, $6)
on conflict (pull_request_id, kind) do update set cache_key = excluded.cache_key, model = excluded.model,
  content_json = excluded.content_json, generated_at = excluded.generated_at`,
    [row.pullRequestId, row.kind, row.cacheKey, row.model, JSON.stringify(row.content), row.generatedAt],
  );
}

export interface DashboardSummary {
  startHere: StartHere;
  whatMoved: WhatMoved;
}

/** The stored dashboard summary, or undefined when it is not an object with a truthy startHere. */
export function parseDashboardSummary(row: SummaryRow | undefined): DashboardSummary | undefined {
  const parsed = parseJson(row?.content_json);
  if (!isRecord(parsed) || !parsed.startHere) return undefined;
  return {
    startHere: parsed.startHere as StartHere,
    whatMoved: isRecord(parsed.whatMoved) ? (parsed.whatMoved as unknown as WhatMoved) : { entries: [] },
  };
}

export function readDashboardSummaryRow(database: Database): Promise<SummaryRow | undefined> {
  return readSummaryRow(database, dashboardSummaryPullRequestId, dashboardSummaryKind);
}

export interface CardRow {
  pull_request_id: string;
  fingerprint: string;
  model: string;
  user_card_json: string;
  machine_summary: string;
  generated_at: string;
}

export interface CachedCard {
  row: CardRow;
  card: DashboardCard;
  hasSummary: boolean;
}

function textMember(record: Record<string, unknown>, key: string): string {
  return typeof record[key] === "string" ? (record[key] as string) : "";
}

export async function readCardRows(
  database: Database,
  pullRequestIds: readonly string[],
): Promise<Map<string, CachedCard>> {
  if (pullRequestIds.length === 0) return new Map();
  const rows = await database.select<CardRow>(
    `select pull_request_id, fingerprint, model, user_card_json, machine_summary, generated_at
from ai_dashboard_cards where pull_request_id in (${placeholders(pullRequestIds.length)})`,
    [...pullRequestIds],
  );
  return new Map(
    rows.map((row) => {
      const parsed = parseJson(row.user_card_json);
      const stored = isRecord(parsed) ? parsed : {};
      const card: DashboardCard = {
        pullRequestId: row.pull_request_id,
        summary: textMember(stored, "summary"),
        sinceYouLooked: textMember(stored, "sinceYouLooked"),
        nextAction: textMember(stored, "nextAction"),
      };
      return [row.pull_request_id, { row, card, hasSummary: card.summary.trim() !== "" }];
    }),
  );
}

export async function writeCardRow(
  database: Database,
  card: AnswerCard,
  fingerprint: string,
  model: string,
  generatedAt: string,
): Promise<void> {
  const userCard: DashboardCard = {
    pullRequestId: card.pullRequestId,
    summary: card.summary,
    sinceYouLooked: card.sinceYouLooked,
    nextAction: card.nextAction,
  };
  await database.execute(
    `insert into ai_dashboard_cards (pull_request_id, fingerprint, model, user_card_json, machine_summary, generated_at)
values ($1, $2, $3, $4, $5, $6)
on conflict (pull_request_id) do update set fingerprint = excluded.fingerprint, model = excluded.model,
  user_card_json = excluded.user_card_json, machine_summary = excluded.machine_summary, generated_at = excluded.generated_at`,
    [card.pullRequestId, fingerprint, model, JSON.stringify(userCard), card.machineSummary, generatedAt],
  );
}

/** Deletes the rows of pull requests not among the ids. The table name is the program's own. */
async function pruneTo(
  database: Database,
  table: "ai_dashboard_cards" | "ai_turn_verdicts",
  ids: readonly string[],
): Promise<void> {
  if (ids.length === 0) await database.execute(`delete from ${table}`);
  else
    await database.execute(`delete from ${table} where pull_request_id not in (${placeholders(ids.length)})`, [...ids]);
}

export const pruneCards = (database: Database, ids: readonly string[]) => pruneTo(database, "ai_dashboard_cards", ids);
export const pruneVerdicts = (database: Database, ids: readonly string[]) => pruneTo(database, "ai_turn_verdicts", ids);

export interface VerdictRow {
  pull_request_id: string;
  fingerprint: string;
  model: string;
  verdict: TurnVerdict | undefined;
}

export async function readVerdictRows(
  database: Database,
  pullRequestIds: readonly string[],
): Promise<Map<string, VerdictRow>> {
  if (pullRequestIds.length === 0) return new Map();
  const rows = await database.select<{
    pull_request_id: string;
    fingerprint: string;
    model: string;
    verdict_json: string;
  }>(
    `select pull_request_id, fingerprint, model, verdict_json from ai_turn_verdicts
where pull_request_id in (${placeholders(pullRequestIds.length)})`,
    [...pullRequestIds],
  );
  return new Map(
    rows.map((row) => [
      row.pull_request_id,
      {
        pull_request_id: row.pull_request_id,
        fingerprint: row.fingerprint,
        model: row.model,
        verdict: parseStoredVerdict(row.verdict_json),
      },
    ]),
  );
}

export async function writeVerdictRow(
  database: Database,
  pullRequestId: string,
  verdict: TurnVerdict,
  fingerprint: string,
  model: string,
  generatedAt: string,
): Promise<void> {
  await database.execute(
    `insert into ai_turn_verdicts (pull_request_id, fingerprint, model, verdict_json, generated_at) values ($1, $2, $3, $4, $5)
on conflict (pull_request_id) do update set fingerprint = excluded.fingerprint, model = excluded.model,
  verdict_json = excluded.verdict_json, generated_at = excluded.generated_at`,
    [pullRequestId, fingerprint, model, JSON.stringify(verdict), generatedAt],
  );
}

/** The failure record's message, when it is JSON with a text message. */
export async function readTurnFailure(database: Database): Promise<string | undefined> {
  const parsed = parseJson(await getSetting(database, turnFailureKey));
  return isRecord(parsed) && typeof parsed.message === "string" ? parsed.message : undefined;
}

export function writeTurnFailure(database: Database, message: string, now: Date): Promise<void> {
  return putSetting(database, turnFailureKey, { message }, now);
}

export function clearTurnFailure(database: Database): Promise<void> {
  return deleteSetting(database, turnFailureKey);
}

/** The ids of the pull requests on the board: board items that are not archived. */
export async function selectBoardIds(database: Database): Promise<Set<string>> {
  const rows = await database.select<{ pull_request_id: string }>(
    "select pull_request_id from board_items where board_id = $1 and archived_at is null",
    [defaultBoardId],
  );
  return new Set(rows.map((row) => row.pull_request_id));
}

/** What a brief's cache key is made of on the pull request's side: its head and its last update. */
export function selectBriefKeyHeads(
  database: Database,
  pullRequestIds: readonly string[],
): Promise<{ id: string; latest_commit_sha: string | null; github_updated_at: string | null }[]> {
  return database.select(
    `select id, latest_commit_sha, github_updated_at from pull_requests where id in (${placeholders(pullRequestIds.length)})`,
    [...pullRequestIds],
  );
}

/** When the viewer last looked at each of the pull requests on the default board. */
export function selectLastSeenOf(
  database: Database,
  pullRequestIds: readonly string[],
): Promise<{ pull_request_id: string; last_seen_at: string | null }[]> {
  return database.select(
    `select pull_request_id, last_seen_at from board_items where board_id = $1 and pull_request_id in (${placeholders(pullRequestIds.length, 2)})`,
    [defaultBoardId, ...pullRequestIds],
  );
}
