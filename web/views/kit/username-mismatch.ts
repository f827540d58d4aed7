// The typed username against the token's login, for the views that say it:
// the GitHub form beside its field and the dashboard while it stands. Kept
// apart from the form so the dashboard's first paint does not load it.
import { sameLogin } from "../../turn/classify";

export interface UsernameMismatch {
  readonly typed: string;
  readonly tokenLogin: string;
  /** The user chose to keep the typed name. */
  readonly confirmed: boolean;
}

/** The typed username and the token's login, when they differ (letter case aside). */
export function usernameMismatch(
  status: { viewerLogin?: string; tokenLogin?: string; viewerLoginConfirmed?: boolean } | undefined,
): UsernameMismatch | undefined {
  const typed = status?.viewerLogin?.trim();
  const tokenLogin = status?.tokenLogin;
  if (!typed || !tokenLogin || sameLogin(typed, tokenLogin)) return undefined;
  return { typed, tokenLogin, confirmed: status?.viewerLoginConfirmed === true };
}
