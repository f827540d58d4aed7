// How many pull requests GitHub matched for a board filter when the last sync
// of it could collect only part of them, so the board can say what it leaves
// out. Kept per filter, beside its memberships.

import { z } from "zod";
import type { Database } from "../database";
import { stableId } from "../ids";
import { deleteSetting, getSetting, putSetting } from "./store";

const searchCutRecord = z.object({ fingerprint: z.string(), matchedCount: z.number().int().nonnegative() });

/** The key of one board filter fingerprint's record. */
export function searchCutKey(fingerprint: string): string {
  return `board-filter-search-cut:${stableId(fingerprint)}`;
}

/** Records GitHub's count for the filter, or removes the record when the sync collected every match. */
export async function writeSearchCut(
  database: Database,
  fingerprint: string,
  matchedCount: number | undefined,
  time: string,
): Promise<void> {
  const key = searchCutKey(fingerprint);
  if (matchedCount === undefined) await deleteSetting(database, key);
  else await putSetting(database, key, { fingerprint, matchedCount }, new Date(time));
}

/** GitHub's count for the filter when its last sync was cut, else undefined (also for an unreadable record). */
export async function readSearchCut(database: Database, fingerprint: string): Promise<number | undefined> {
  const stored = await getSetting(database, searchCutKey(fingerprint));
  if (stored === undefined) return undefined;
  try {
    const parsed = searchCutRecord.safeParse(JSON.parse(stored));
    return parsed.success && parsed.data.fingerprint === fingerprint ? parsed.data.matchedCount : undefined;
  } catch {
    return undefined;
  }
}
