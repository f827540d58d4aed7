// Private notes on a pull request of the board. They live only in the board
// item's row: never sent to GitHub or to a model.

import { toIsoTime } from "../turn/time";
import type { BoardScope } from "../turn/types";
import { defaultBoardId } from "./ids";
import { errorText } from "./values";
import {
  boardFilterOf,
  checkPullRequestInBoardScope,
  pullRequestNotFound,
  type ReadModelEnvironment,
} from "./read-models/scope";

export interface PullRequestNotes {
  notes: string;
}

/**
 * The text as stored: every line break a single line feed, everything else
 * kept; null when there is nothing but white space.
 */
function normalizeNotes(notes: string | null | undefined): string | null {
  if (typeof notes !== "string" || notes.trim() === "") return null;
  return notes.replace(/\r\n?/g, "\n");
}

export interface NotesOperations {
  getDesktopPullRequestNotes(pullRequestId: string, scope?: BoardScope): Promise<PullRequestNotes>;
  saveDesktopPullRequestNotes(
    pullRequestId: string,
    notes: string | null | undefined,
    scope?: BoardScope,
  ): Promise<PullRequestNotes>;
}

export const notesBusyMessage = "The notes could not be saved because the database is busy. Try again.";

function isDatabaseBusy(error: unknown): boolean {
  return /database (?:table )?is (?:locked|busy)|SQLITE_BUSY|SQLITE_LOCKED/i.test(errorText(error));
}

export function createNotesOperations(environment: ReadModelEnvironment): NotesOperations {
  return {
    async getDesktopPullRequestNotes(pullRequestId, scope = {}) {
      const database = await environment.database();
      await checkPullRequestInBoardScope(database, pullRequestId, boardFilterOf(scope), environment.readGithubSettings);
      const rows = await database.select<{ notes: string | null }>(
        "select notes from board_items where board_id = $1 and pull_request_id = $2",
        [defaultBoardId, pullRequestId],
      );
      return { notes: rows[0]?.notes ?? "" };
    },

    async saveDesktopPullRequestNotes(pullRequestId, notes, scope = {}) {
      const database = await environment.database();
      await checkPullRequestInBoardScope(database, pullRequestId, boardFilterOf(scope), environment.readGithubSettings);
      const stored = normalizeNotes(notes);
      // One statement, no write lock: the sync's board-item upsert never touches notes.
      const result = await database
        .execute("update board_items set notes = $1, updated_at = $2 where board_id = $3 and pull_request_id = $4", [
          stored,
          toIsoTime(environment.now()),
          defaultBoardId,
          pullRequestId,
        ])
        .catch((error: unknown) => {
          // A sync holding the database past the busy wait: say so, not SQLite's words.
          if (isDatabaseBusy(error)) throw new Error(notesBusyMessage, { cause: error });
          throw error;
        });
      // A filter checks memberships, not board items: a member without a row has nowhere to keep notes.
      if (result.rowsAffected === 0) throw pullRequestNotFound();
      return { notes: stored ?? "" };
    },
  };
}
