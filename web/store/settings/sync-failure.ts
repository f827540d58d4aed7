// The sentence of the last failed sync run, kept beside the run row (whose
// `error` holds GitHub's or the client's own text) so that a later page load
// can still say what went wrong.

import { z } from "zod";
import type { Database } from "../database";
import { getSetting } from "./store";

export const syncFailureKey = "github-sync-last-failure";

export const syncFailureRecord = z.object({
  runId: z.string(),
  message: z.string().min(1),
  kind: z.enum(["connection", "repository", "server", "other"]),
  /** The trimmed board filter of the run; "" for the watched repositories. */
  githubSearchQuery: z.string(),
});

export type SyncFailureRecord = z.infer<typeof syncFailureRecord>;

/** The stored record, or undefined when there is none or it does not read. */
export async function readSyncFailure(database: Database): Promise<SyncFailureRecord | undefined> {
  const stored = await getSetting(database, syncFailureKey);
  if (stored === undefined) return undefined;
  try {
    const parsed = syncFailureRecord.safeParse(JSON.parse(stored));
    return parsed.success ? parsed.data : undefined;
  } catch {
    return undefined;
  }
}

/** The `error` of a run that the app stopped before it finished. */
export const interruptedRunText = "Interrupted: Kestrova stopped before the sync finished.";

/**
 * The sentence, kept as the `error` of its "succeeded" run, of a sync that
 * stored every pull request but could not fetch the facts of `count` of them.
 */
export function partialSyncSentence(count: number, reason: string): string {
  const which = count === 1 ? "1 pull request" : `${count} pull requests`;
  return `Synced, but ${which} could not be refreshed: ${reason}; the next sync tries again.`;
}

/** How many pull requests a sentence of `partialSyncSentence` says were not refreshed; 0 for any other text. */
export function notRefreshedCount(sentence: string | null | undefined): number {
  const match = /^Synced, but (\d+) pull requests? could not be refreshed: /.exec(sentence ?? "");
  return match ? Number(match[1]) : 0;
}
