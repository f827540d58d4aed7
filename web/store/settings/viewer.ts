// Who the viewer is: the username typed in the GitHub settings, weighed
// against the login GitHub names for the token. A typed name that is not the
// token's login is taken only once the user has said to keep it: a typo would
// otherwise empty "Your move" and the tray without a word.

import { sameLogin } from "../../turn/classify";
import type { Database } from "../database";
import { fallbackViewerLogin, localProfileId, trimOrUndefined } from "../ids";

/** The members of the GitHub settings that decide the viewer. */
export interface ViewerSettings {
  readonly viewerLogin?: string;
  /** The user chose to keep a typed username that is not the token's login. */
  readonly viewerLoginConfirmed?: boolean;
}

/**
 * The login the last sync recorded for the local profile: the token's own,
 * as GitHub answered it (an older sync recorded the typed name instead).
 */
export async function readRecordedLogin(database: Database): Promise<string | undefined> {
  const rows = await database.select<{ github_login: string | null }>(
    "select github_login from local_profile where id = $1",
    [localProfileId],
  );
  const login = rows[0]?.github_login;
  return typeof login === "string" && login !== "" ? login : undefined;
}

/** The typed username when it is not the token's login (letter case aside); undefined when they agree or one is unknown. */
export function mistypedViewerLogin(settings: ViewerSettings, tokenLogin: string | undefined): string | undefined {
  const typed = trimOrUndefined(settings.viewerLogin);
  if (typed === undefined || tokenLogin === undefined || sameLogin(typed, tokenLogin)) return undefined;
  return typed;
}

/**
 * The typed username when it is the token's login, when the token's login is
 * not known yet, or when the user chose to keep it; else the token's login;
 * else "viewer".
 */
export function chooseViewerLogin(settings: ViewerSettings, tokenLogin: string | undefined): string {
  const typed = settings.viewerLogin;
  if (typeof typed === "string" && typed !== "") {
    if (mistypedViewerLogin(settings, tokenLogin) === undefined || settings.viewerLoginConfirmed === true) return typed;
  }
  return tokenLogin ?? fallbackViewerLogin;
}
