// What the host did at this start with a database file it could not read: it
// kept the file under a new name and started a new store. The sentence tells
// the user what happened, where the old file is, what is still there and what
// must be entered again.

import { z } from "zod";
import type { HostPort } from "../edge/shell";
import type { Database } from "./database";
import type { VaultClient } from "./vault";
import { databaseName } from "./schema";
import type { OpenReport } from "./open";

export const setAsideNoticeSchema = z
  .object({
    setAsideTo: z.string(),
    cause: z.string(),
    file: z.string(),
    backup: z.string().nullable(),
  })
  .nullable();

export type SetAsideNotice = NonNullable<z.infer<typeof setAsideNoticeSchema>>;

export function setAsideSentence(notice: SetAsideNotice, tokenSaved: boolean): string {
  const token = tokenSaved ? "your GitHub token is still saved, since the vault is a separate file, but " : "";
  const back =
    notice.backup === null
      ? ""
      : `; to go back to your backup ${notice.backup} instead, quit Kestrova and copy it to ${notice.file}`;
  return (
    `The local database could not be read (${notice.cause}), so Kestrova kept it as ${notice.setAsideTo} ` +
    `and started a new one: ${token}the repositories and the other settings of the old database must be entered again in Settings${back}.`
  );
}

export interface StoreNoticeEnvironment {
  readonly database: () => Promise<Database>;
  readonly vault: VaultClient;
  readonly host: HostPort;
  /** What this page's open sequence repaired. */
  readonly openReport?: OpenReport;
}

/** What the open sequence's remaking of replaced tables lost, and what to enter again. */
export function remadeTablesSentence(tables: readonly string[], tokenSaved: boolean): string | undefined {
  if (tables.length === 0) return undefined;
  const others = tables.filter((table) => table !== "app_settings" && table !== "schema_migrations");
  const parts: string[] = [];
  if (tables.includes("app_settings")) {
    const token = tokenSaved ? " (your GitHub token is still saved)" : "";
    parts.push(
      "Something had put a view in place of Kestrova's settings table, so Kestrova made it anew, empty, at this start " +
        `and the settings in it were lost: enter the repositories, your GitHub username and the API base URL again in Settings${token}, ` +
        "and check the attention thresholds and the AI settings there.",
    );
  }
  if (others.length > 0) {
    parts.push(
      `Something had put views in place of Kestrova's tables ${others.join(", ")}, so Kestrova made them anew, empty, at this start; ` +
        "the next sync fills them again.",
    );
  }
  return parts.length > 0 ? parts.join(" ") : undefined;
}

/** The sentence about this start's set-aside database, or undefined when the store opened as it was. */
export function createStoreNotice(environment: StoreNoticeEnvironment): () => Promise<string | undefined> {
  return async () => {
    const database = await environment.database();
    const notice = await environment.host.call("sql:notice", { db: databaseName }, setAsideNoticeSchema);
    const remade = environment.openReport?.remadeTables ?? [];
    if (notice === null && remade.length === 0) return undefined;
    // A vault that cannot be read is its own sentence elsewhere; here it only means "not saved".
    const token = await environment.vault.readGithubToken(database).catch(() => undefined);
    const sentences = [
      notice === null ? undefined : setAsideSentence(notice, token !== undefined),
      remadeTablesSentence(remade, token !== undefined),
    ];
    return sentences.filter((sentence) => sentence !== undefined).join(" ");
  };
}
