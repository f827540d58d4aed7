// The database driver in the app: the host's SQL plugin, reached through
// the host port, so a failure is an Error with the plugin's own text. Statements of one database run on the host one at a time in the
// order they were sent.

import { z } from "zod";
import type { HostCall } from "../edge/shell";
import type { BatchStatement, Database, ExecuteResult, SqlValue } from "./database";
import { compileSchema } from "../edge/compiled-schema";
import { reportStoreDamage } from "../edge/store-damage";

export const executeResultSchema = z.object({
  rowsAffected: z.number(),
  lastInsertId: z.number().nullable().optional(),
});
const executeResultCheck = compileSchema(executeResultSchema);

// Rows are checked by shape only: a select can answer many rows, and their
// columns are read by the caller's own schema.
function isRowList(value: unknown): value is Record<string, unknown>[] {
  return Array.isArray(value) && value.every((row) => typeof row === "object" && row !== null && !Array.isArray(row));
}

// The bridge speaks JSON, which has no 64-bit integers: a whole number within
// the exact range travels as a JSON number (the plugin binds it as an integer).
function toJsonValue(value: SqlValue): string | number | null {
  if (typeof value !== "bigint") return value;
  if (value > BigInt(Number.MAX_SAFE_INTEGER) || value < BigInt(Number.MIN_SAFE_INTEGER)) {
    throw new Error("A whole number beyond 2^53 cannot be sent to the database.");
  }
  return Number(value);
}

function unexpectedAnswer(name: string): Error {
  return new Error(`The database gave an unexpected answer to ${name}.`);
}

// The plugin's sentence for a statement it stopped at its time limit, alone
// or as a batch statement's.
const stoppedStatement = /The database stopped a statement that ran for more than ([^:]+): /;

/**
 * What a stopped statement means to the user: none of the app's own runs that
 * long, so something put into the file (a view in place of a table) never
 * ends; the open sequence at the next start makes such a table anew.
 */
export function stoppedStatementText(limit: string): string {
  return (
    `Kestrova's database stopped a statement that ran for more than ${limit}, which none of its own do: ` +
    "something put into the database file never ends. Quit Kestrova and start it again: as it starts, " +
    "it drops the triggers, views and indexes that are not its own and makes anew, empty, any of its tables that " +
    "something replaced; it then says what to enter again."
  );
}

// The plugin's mark on a statement that met SQLite's damage codes.
const damagedFile = /The database file is damaged: (.*)$/s;

/**
 * What a damaged file found after the open means: nothing more is kept in it,
 * and a new page keeps it aside and starts a new one (the host does that at
 * the next load). The page is not reloaded for the user: a note being
 * written stays in its field until they choose to start anew.
 */
export function damagedStoreText(why: string): string {
  return (
    `Kestrova's local database file is damaged (${why}), so nothing more can be saved in it. ` +
    "Copy any note you are still writing, then choose Start a new database: Kestrova keeps the damaged file " +
    "aside under a new name, starts a new one and names both, and your GitHub token is still saved."
  );
}

function sayingWhatStopped(call: HostCall): HostCall {
  return (async (name: string, args?: Record<string, unknown>) => {
    try {
      return await call(name, args);
    } catch (error) {
      const stopped = error instanceof Error ? stoppedStatement.exec(error.message) : null;
      if (stopped) throw new Error(stoppedStatementText(stopped[1] ?? ""), { cause: error });
      const damaged = error instanceof Error ? damagedFile.exec(error.message) : null;
      if (damaged) {
        const sentence = damagedStoreText(damaged[1] ?? "");
        reportStoreDamage(sentence);
        throw new Error(sentence, { cause: error });
      }
      throw error;
    }
  }) as HostCall;
}

/** Loads `name` ("sqlite:FILE") through the SQL plugin and answers its handle. */
export async function loadHostDatabase(name: string, host: HostCall): Promise<Database> {
  const call = sayingWhatStopped(host);
  const db = await call("sql:load", { db: name });
  if (typeof db !== "string") throw unexpectedAnswer("sql:load");
  return {
    async execute(query: string, values: readonly SqlValue[] = []): Promise<ExecuteResult> {
      const answer = executeResultCheck.safeParse(
        await call("sql:execute", { db, query, values: values.map(toJsonValue) }),
      );
      if (!answer.success) throw unexpectedAnswer("sql:execute");
      return { rowsAffected: answer.data.rowsAffected, lastInsertId: answer.data.lastInsertId ?? null };
    },
    async select<Row = Record<string, unknown>>(query: string, values: readonly SqlValue[] = []): Promise<Row[]> {
      const rows = await call("sql:select", { db, query, values: values.map(toJsonValue) });
      if (!isRowList(rows)) throw unexpectedAnswer("sql:select");
      return rows as Row[];
    },
    async selectJson<Value = unknown>(query: string, values: readonly SqlValue[] = []): Promise<Value[]> {
      // The host writes SQLite's JSON as it is: the bridge's one parse gives the values.
      const list = await call("sql:select", { db, query, values: values.map(toJsonValue), json: true });
      if (!Array.isArray(list)) throw unexpectedAnswer("sql:select");
      return list as Value[];
    },
    async batch(statements: readonly BatchStatement[]): Promise<ExecuteResult[]> {
      // A sync's batch repeats some thirty texts a thousand times, and many
      // values (ids, times) as often: each distinct text and value goes once,
      // and a statement is [query index, value index…]. A check keeps the
      // object form, which names its sentence.
      const queries: string[] = [];
      const queryIndex = new Map<string, number>();
      const table: (string | number | null)[] = [];
      const valueIndex = new Map<string | number | null, number>();
      const sent = statements.map(({ query, values = [], orFail }) => {
        let index = queryIndex.get(query);
        if (index === undefined) {
          index = queries.push(query) - 1;
          queryIndex.set(query, index);
        }
        if (orFail !== undefined) return { query: index, values: values.map(toJsonValue), orFail };
        const row = [index];
        for (const value of values) {
          const json = toJsonValue(value);
          let at = valueIndex.get(json);
          if (at === undefined) {
            at = table.push(json) - 1;
            valueIndex.set(json, at);
          }
          row.push(at);
        }
        return row;
      });
      const answer = await call("sql:batch", { db, queries, values: table, statements: sent });
      // Each statement's rowsAffected and lastInsertId in turn.
      if (!Array.isArray(answer) || answer.length !== statements.length * 2) throw unexpectedAnswer("sql:batch");
      const results: ExecuteResult[] = [];
      for (let at = 0; at < answer.length; at += 2) {
        const rowsAffected: unknown = answer[at];
        const lastInsertId: unknown = answer[at + 1];
        if (typeof rowsAffected !== "number" || typeof lastInsertId !== "number") throw unexpectedAnswer("sql:batch");
        results.push({ rowsAffected, lastInsertId });
      }
      return results;
    },
  };
}
