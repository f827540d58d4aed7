// What the host did at this start with a database file it could not read: it
// kept the file under a new name and started a new store. The sentence tells
// the user what happened, where the old file is, what is still there and what
// must be entered again.

import { z } from "zod";
import type { HostPort } from "../host/shell";
import type { Database } from "./database";
import type { VaultClient } from "./vault";
import { databaseName } from "./schema";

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
}

/** The sentence about this start's set-aside database, or undefined when the store opened as it was. */
export function createStoreNotice(environment: StoreNoticeEnvironment): () => Promise<string | undefined> {
  return async () => {
    const database = await environment.database();
    const notice = await environment.host.call("sql:notice", { db: databaseName }, setAsideNoticeSchema);
    if (notice === null) return undefined;
    // A vault that cannot be read is its own sentence elsewhere; here it only means "not saved".
    const token = await environment.vault.readGithubToken(database).catch(() => undefined);
    return setAsideSentence(notice, token !== undefined);
  };
}
