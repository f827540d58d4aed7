// The database handle every data-layer operation codes against. Two drivers
// implement it: the host's SQL plugin (through the host port) in the app, and
// better-sqlite3 in Node tests (web/store/testing/node-database.ts).

export type SqlValue = string | number | bigint | null;

export interface ExecuteResult {
  rowsAffected: number;
  lastInsertId: number | null;
}

export interface BatchStatement {
  readonly query: string;
  readonly values?: readonly SqlValue[];
  /**
   * The statement must yield at least one row; when it yields none the batch
   * fails with this sentence (and nothing of it is kept).
   */
  readonly orFail?: string;
}

export interface Database {
  /** Runs one statement; `$k` takes values[k-1]. */
  execute(query: string, values?: readonly SqlValue[]): Promise<ExecuteResult>;
  /** Runs one query; rows keyed by column name or alias, in statement order. */
  select<Row = Record<string, unknown>>(query: string, values?: readonly SqlValue[]): Promise<Row[]>;
  /**
   * Runs a query of one column whose values are JSON texts (as SQLite's json
   * functions write them) and answers those values parsed, in row order. A
   * driver without it is read through `selectJsonValues`, which parses each text.
   */
  selectJson?<Value = unknown>(query: string, values?: readonly SqlValue[]): Promise<Value[]>;
  /**
   * Runs the statements in order in one transaction, as one call: all of them
   * are applied, or none. A failure rejects with `batchFailureText`.
   */
  batch(statements: readonly BatchStatement[]): Promise<ExecuteResult[]>;
}

/** The values of a one-column select of JSON texts, through the driver's own reader where it has one. */
export async function selectJsonValues<Value = unknown>(
  database: Database,
  query: string,
  values: readonly SqlValue[] = [],
): Promise<Value[]> {
  if (database.selectJson) return database.selectJson<Value>(query, values);
  const rows = await database.select<Record<string, unknown>>(query, values);
  return rows.map((row) => {
    const [text] = Object.values(row);
    if (text === null) return null as Value;
    if (typeof text !== "string") throw new Error(notJsonText);
    try {
      return JSON.parse(text) as Value;
    } catch {
      throw new Error(notJsonText);
    }
  });
}

/** The host's sentence for a value of a JSON select that is not JSON text. */
export const notJsonText = "A value of this JSON select is not JSON text.";

/** How every driver words a failed batch: the statement's index from 0 and the engine's sentence. */
export function batchFailureText(index: number, why: string): string {
  return `Statement ${index} of the batch failed, so none of the batch was kept: ${why}`;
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
