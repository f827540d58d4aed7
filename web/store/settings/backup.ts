// The database backup: a compacted copy of the open database in the user's
// download directory.

import { z } from "zod";
import { quoteSqlText } from "../sql";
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

export function createBackupOperations(environment: SettingsEnvironment): BackupOperations {
  const { hostCall } = environment;
  return {
    /** A complete, compacted copy of the open database in the user's download directory. */
    async createDesktopSqliteBackup() {
      const database = await environment.database();
      const filename = sqliteBackupFileName(new Date(environment.now()));
      const directory = await hostCall("path:resolve_directory", { directory: "download" }, pathAnswer);
      const path = await hostCall("path:join", { paths: [directory, filename] }, pathAnswer);
      // "vacuum into" takes no bound value for its target: the path is quoted.
      await database.execute(`vacuum main into ${quoteSqlText(path)}`);
      return { filename, path };
    },
  };
}
