// What the settings operations take from outside.

import type { HostPort } from "../../host/shell";
import type { Clock } from "../../turn/time";
import type { Database } from "../database";
import { trimOrUndefined } from "../ids";
import type { VaultClient } from "../vault";

/** What the operations take from outside. */
export interface SettingsEnvironment {
  readonly database: () => Promise<Database>;
  readonly now: Clock;
  readonly vault: VaultClient;
  /** For the user's download directory. */
  readonly host: HostPort;
  /**
   * Saving the GitHub settings or clearing the token calls this, so that the
   * sync engine decides the next sync afresh.
   */
  readonly onGithubSettingsChanged?: () => void;
}

/** A text member trimmed, or undefined when it is blank or no text. */
export function trimmedText(value: unknown): string | undefined {
  return typeof value === "string" ? trimOrUndefined(value) : undefined;
}
