// The database drivers that store tests run on: better-sqlite3 (the newer
// SQLite bundled with it) and, when the sqlite3 tool is installed, the
// system's SQLite, the one the host links.

import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Database } from "../database";
import { createCliDatabase, sqliteCliVersion } from "./cli-database";
import { createNodeDatabase } from "./node-database";

export interface TestDriver {
  readonly name: string;
  readonly available: boolean;
  /** A new, empty database; `cleanup` removes what it left behind. */
  create(): Database;
}

const folders: string[] = [];
const closers: (() => void)[] = [];

function freshFile(): string {
  const folder = mkdtempSync(join(tmpdir(), "kestrova-store-"));
  folders.push(folder);
  return join(folder, "lumbrel.sqlite");
}

const cliVersion = sqliteCliVersion();

export const testDrivers: readonly TestDriver[] = [
  {
    name: "better-sqlite3",
    available: true,
    create() {
      const database = createNodeDatabase(freshFile());
      closers.push(() => database.close());
      return database;
    },
  },
  {
    name: `sqlite3 tool ${cliVersion ?? "(not installed)"}`,
    available: cliVersion !== undefined,
    create() {
      const database = createCliDatabase(freshFile());
      closers.push(() => database.close());
      return database;
    },
  },
];

/** Closes every database the drivers opened and removes their files. */
export function cleanupTestDrivers(): void {
  for (const close of closers.splice(0)) close();
  for (const folder of folders.splice(0)) rmSync(folder, { recursive: true, force: true });
}
