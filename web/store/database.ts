// The database handle every data-layer operation codes against. Two drivers
// implement it: the host's SQL plugin (through invokeHost) in the app, and
// better-sqlite3 in Node tests (web/store/testing/node-database.ts).

export type SqlValue = string | number | bigint | null;

export interface ExecuteResult {
  rowsAffected: number;
  lastInsertId: number | null;
}

export interface Database {
  /** Runs one statement; `$k` takes values[k-1]. */
  execute(query: string, values?: readonly SqlValue[]): Promise<ExecuteResult>;
  /** Runs one query; rows keyed by column name or alias, in statement order. */
  select<Row = Record<string, unknown>>(query: string, values?: readonly SqlValue[]): Promise<Row[]>;
}

let databasePromise: Promise<Database> | undefined;
let openSequence: (() => Promise<Database>) | undefined;

/** Installed by the open-sequence module; kept separate so this file stays a leaf. */
export function setOpenSequence(open: () => Promise<Database>): void {
  openSequence = open;
}

/**
 * The page's one database handle. The first call starts the open sequence;
 * every later call, also during the first, gets the same promise, a failed one
 * included, until the page reloads.
 */
export function openDatabase(): Promise<Database> {
  if (!databasePromise) {
    if (!openSequence) return Promise.reject(new Error("The database is not available in this build."));
    databasePromise = openSequence();
  }
  return databasePromise;
}

/** Tests hand in their own database instead of the host's. */
export function useDatabaseForTesting(database: Database | Promise<Database> | undefined): void {
  databasePromise = database === undefined ? undefined : Promise.resolve(database);
}
