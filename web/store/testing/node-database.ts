// The Node stand-in for the host's SQL plugin, for tests: better-sqlite3 with
// the plugin's contract. "$k" binds values[k-1] by name, whole numbers bind as
// 64-bit integers (better-sqlite3 would store every JS number as REAL), foreign
// keys are on, one statement per call, and a failure rejects with the engine's
// plain error text as the plugin's does.

import BetterSqlite3 from "better-sqlite3";
import { batchFailureText, notJsonText, type Database, type ExecuteResult, type SqlValue } from "../database";
import { controlsTransactions, transactionInBatchText } from "./batch-rules";
import { runOpenSequence } from "../open";
import { errorText } from "../values";

export interface NodeDatabase extends Database {
  close(): void;
}

type Bindable = string | number | bigint | null;

function bindValue(value: SqlValue): Bindable {
  return typeof value === "number" && Number.isSafeInteger(value) ? BigInt(value) : value;
}

function bindings(values: readonly SqlValue[]): Record<string, Bindable> {
  const named: Record<string, Bindable> = {};
  values.forEach((value, index) => {
    named[String(index + 1)] = bindValue(value);
  });
  return named;
}

// better-sqlite3's own refusals, in the words the host plugin uses.
function pluginText(error: unknown, values: readonly SqlValue[]): string {
  const text = errorText(error);
  if (text.includes("contains more than one statement")) {
    return "The SQL text holds more than one statement: send one statement per call.";
  }
  if (text.includes("contains no statements")) return "The SQL text holds no statement: send exactly one statement.";
  const missing = /^Missing named parameter "(\d+)"/.exec(text);
  if (missing) {
    const given = values.length === 1 ? "1 value was given." : `${values.length} values were given.`;
    return `The placeholder $${missing[1]} has no value: ${given}`;
  }
  return text;
}

export function createNodeDatabase(filename = ":memory:"): NodeDatabase {
  const connection = new BetterSqlite3(filename);
  connection.pragma("foreign_keys = on");

  // prepare() already refuses a text with a second statement or with none.
  const run = <T>(query: string, values: readonly SqlValue[], step: (statement: BetterSqlite3.Statement) => T) =>
    new Promise<T>((resolve, reject) => {
      try {
        resolve(step(connection.prepare(query)));
      } catch (error) {
        reject(pluginText(error, values));
      }
    });

  return {
    execute(query, values = []): Promise<ExecuteResult> {
      return run(query, values, (statement) => {
        const info = statement.run(bindings(values));
        return { rowsAffected: info.changes, lastInsertId: Number(info.lastInsertRowid) };
      });
    },
    select<Row = Record<string, unknown>>(query: string, values: readonly SqlValue[] = []): Promise<Row[]> {
      return run(query, values, (statement) => {
        if (!statement.reader) {
          statement.run(bindings(values));
          return [] as Row[];
        }
        return statement.all(bindings(values)) as Row[];
      });
    },
    selectJson<Value = unknown>(query: string, values: readonly SqlValue[] = []): Promise<Value[]> {
      // As the host plugin: one column, each value JSON text (checked by SQLite's own reader) or null.
      return run(query, values, (statement) => {
        const columns = statement.columns();
        if (columns.length !== 1) throw new Error("A JSON select must answer exactly one column.");
        const check = connection.prepare("select json_valid($1) as ok").pluck();
        return (statement.raw().all(bindings(values)) as unknown[][]).map(([value]) => {
          if (value === null) return null as Value;
          if (typeof value !== "string" || check.get({ 1: value }) !== 1) throw new Error(notJsonText);
          return JSON.parse(value) as Value;
        });
      });
    },
    batch(statements): Promise<ExecuteResult[]> {
      return new Promise<ExecuteResult[]>((resolve, reject) => {
        // Inside a transaction of the caller's own, a savepoint keeps the batch whole.
        const outer = connection.inTransaction;
        connection.exec(outer ? "savepoint kestrova_batch" : "begin immediate");
        const results: ExecuteResult[] = [];
        for (const [index, { query, values = [], orFail }] of statements.entries()) {
          let why: string | undefined;
          try {
            if (controlsTransactions(query)) throw new Error(transactionInBatchText);
            const statement = connection.prepare(query);
            if (statement.reader) {
              const rows = statement.all(bindings(values));
              if (orFail !== undefined && rows.length === 0) why = orFail;
              results.push({ rowsAffected: 0, lastInsertId: null });
            } else {
              if (orFail !== undefined) why = orFail;
              const info = statement.run(bindings(values));
              results.push({ rowsAffected: info.changes, lastInsertId: Number(info.lastInsertRowid) });
            }
          } catch (error) {
            why = pluginText(error, values);
          }
          if (why !== undefined) {
            connection.exec(outer ? "rollback to kestrova_batch; release kestrova_batch" : "rollback");
            reject(batchFailureText(index, why));
            return;
          }
        }
        connection.exec(outer ? "release kestrova_batch" : "commit");
        resolve(results);
      });
    },
    close() {
      connection.close();
    },
  };
}

/** A fresh database (in memory unless a file is named) after the whole open sequence. */
export async function openTestDatabase(filename?: string): Promise<NodeDatabase> {
  const database = createNodeDatabase(filename);
  await runOpenSequence(database);
  return database;
}
