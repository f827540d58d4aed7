// The database backup: a compacted copy of the open database in the user's
// download directory.

import { z } from "zod";
import { errorText } from "../values";
import type { SettingsEnvironment } from "./environment";

export interface SqliteBackup {
  readonly filename: string;
  readonly path: string;
}

export interface BackupOperations {
  createDesktopSqliteBackup(): Promise<SqliteBackup>;
}

const pathAnswer = z.string().min(1);

/** "kestrova-sqlite-backup-" + the time's first 17 digits (year to milliseconds) + ".sqlite". */
export function sqliteBackupFileName(now: Date): string {
  const stamp = now.toISOString().replace(/\D/g, "").slice(0, 17);
  return `kestrova-sqlite-backup-${stamp}.sqlite`;
}

const backupReasons: readonly [RegExp, string][] = [
  [/disk is full|no space/i, "the disk is full"],
  [/already exists|output file already exists/i, "a file of that name is already there"],
  [/readonly|read-only|permission|access denied|unable to open/i, "the folder cannot be written to"],
];

/** "Could not write the backup to <folder>: <reason>." with SQLite's wording said plainly where it is known. */
export function backupFailureMessage(directory: string, text: string): string {
  const reason = backupReasons.find(([pattern]) => pattern.test(text))?.[1] ?? text.replace(/\.$/, "");
  return `Could not write the backup to ${directory}: ${reason}.`;
}

export function createBackupOperations(environment: SettingsEnvironment): BackupOperations {
  const { host } = environment;
  return {
    /** A complete, compacted copy of the open database in the user's download directory. */
    async createDesktopSqliteBackup() {
      const database = await environment.database();
      const filename = sqliteBackupFileName(new Date(environment.now()));
      // A new account may have no downloads folder yet: the host makes it.
      const directory = await host.call("path:resolve_directory", { directory: "download", create: true }, pathAnswer);
      const path = await host.call("path:join", { paths: [directory, filename] }, pathAnswer);
      try {
        // The host writes the copy under a hidden name and gives it this one only when whole.
        await database.execute("vacuum main into $1", [path]);
      } catch (error) {
        throw new Error(backupFailureMessage(directory, errorText(error)), { cause: error });
      }
      return { filename, path };
    },
  };
}
