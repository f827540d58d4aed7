// What "on the board" and "in the active filter" mean, and who the viewer is.
// Every operation on one pull request checks the board scope first.

import type { Clock } from "../../turn/time";
import type { BoardScope } from "../../turn/types";
import type { Database } from "../database";
import { trimOrUndefined } from "../ids";
import { selectBoardItems, selectFilterMembershipIds } from "./queries";
import { readGithubSettings } from "../settings/store";
import { chooseViewerLogin, readRecordedLogin } from "../settings/viewer";

/** The members of the stored GitHub settings that the read models use. */
export interface BoardSettings {
  repositories: readonly string[];
  viewerLogin?: string;
  viewerLoginConfirmed?: boolean;
  apiBaseUrl?: string;
}

/** What the read models and notes take from outside: the handle, the settings reader, the clock. */
export interface ReadModelEnvironment {
  database(): Promise<Database>;
  readGithubSettings(database: Database): Promise<BoardSettings>;
  readonly now: Clock;
}

export const pullRequestNotFoundMessage = "Pull request not found.";

export function pullRequestNotFound(): Error {
  return new Error(pullRequestNotFoundMessage);
}

/** The board filter of a scope, or undefined when it is empty after trimming. */
export function boardFilterOf(scope: BoardScope | undefined): string | undefined {
  return trimOrUndefined(scope?.githubSearchQuery);
}

/**
 * The identity of one filter's membership list under one set of GitHub
 * settings. The token stays out, so a new token keeps the memberships.
 */
export function boardFilterFingerprint(settings: BoardSettings, filter: string | undefined): string {
  return JSON.stringify({
    settings: {
      repositories: [...settings.repositories],
      viewerLogin: settings.viewerLogin,
      apiBaseUrl: settings.apiBaseUrl,
    },
    githubSearchQuery: filter?.trim() ?? "",
  });
}

/**
 * The configured viewer login when it is the token's login (letter case
 * aside) or the user chose to keep it, else the login the last sync recorded
 * for the token, else "viewer".
 */
export async function resolveViewerLogin(database: Database, settings?: BoardSettings): Promise<string> {
  const configured = settings ?? (await readGithubSettings(database));
  return chooseViewerLogin(configured, await readRecordedLogin(database));
}

/** Fails with "Pull request not found." unless the pull request is in the filter, or on the board without one. */
export async function checkPullRequestInBoardScope(
  database: Database,
  pullRequestId: string,
  filter: string | undefined,
  readSettings: (database: Database) => Promise<BoardSettings>,
): Promise<void> {
  const trimmed = trimOrUndefined(filter);
  const allowed = trimmed
    ? await selectFilterMembershipIds(database, boardFilterFingerprint(await readSettings(database), trimmed))
    : (await selectBoardItems(database)).map((row) => row.pull_request_id);
  if (!allowed.includes(pullRequestId)) throw pullRequestNotFound();
}
