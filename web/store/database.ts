// The database handle every data-layer operation codes against. Two drivers
// implement it: the host's SQL plugin (through hostCall) in the app, and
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

/**
 * One database handle from `open`: the first call starts it; every later call,
 * also during the first, gets the same promise, a failed one included.
 */
export function shareOpening(open: () => Promise<Database>): () => Promise<Database> {
  let opening: Promise<Database> | undefined;
  return () => {
    opening ??= open();
    return opening;
  };
}
