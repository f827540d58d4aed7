// A stand-in for the shell bridge that answers the SQL plugin's operations
// the way the host does, backed by better-sqlite3: arguments travel as JSON,
// failures are plain texts, and each "sqlite:NAME" is one connection.

import type { ShellBridge } from "../../edge/shell";
import { createNodeDatabase, type NodeDatabase } from "./node-database";

export interface FakeSqlBridge extends ShellBridge {
  /** Every operation name received, in order. */
  readonly received: string[];
  readonly databases: Map<string, NodeDatabase>;
  /** Makes the next calls of `name` fail with `text`. */
  failNext(name: string, text: string): void;
  close(): void;
}

interface SqlArgs {
  db?: unknown;
  query?: unknown;
  values?: unknown;
}

export function createFakeSqlBridge(): FakeSqlBridge {
  const received: string[] = [];
  const databases = new Map<string, NodeDatabase>();
  const failures = new Map<string, string>();

  const connection = (db: unknown): NodeDatabase => {
    const found = typeof db === "string" ? databases.get(db) : undefined;
    if (!found) throw `Database not loaded: ${String(db)}`;
    return found;
  };

  const answer = async (name: string, args: SqlArgs): Promise<unknown> => {
    const failure = failures.get(name);
    if (failure !== undefined) {
      failures.delete(name);
      throw failure;
    }
    switch (name) {
      case "sql:load": {
        if (typeof args.db !== "string" || !args.db.startsWith("sqlite:")) throw "Invalid argument `db` for `sql:load`";
        if (!databases.has(args.db)) databases.set(args.db, createNodeDatabase());
        return args.db;
      }
      case "sql:execute":
        return connection(args.db).execute(String(args.query), (args.values ?? []) as never);
      case "sql:select": {
        const database = connection(args.db);
        const query = String(args.query);
        const values = (args.values ?? []) as never;
        return (args as { json?: unknown }).json === true
          ? database.selectJson!(query, values)
          : database.select(query, values);
      }
      case "sql:batch": {
        // As the host reads them: a statement is [query index, value index…] or
        // {query: query index, values, orFail}, and the answer is each
        // statement's two counts in turn.
        const { statements, queries, values } = args as { statements?: unknown; queries?: unknown; values?: unknown };
        const texts = Array.isArray(queries) ? (queries as unknown[]) : [];
        const table = Array.isArray(values) ? (values as unknown[]) : [];
        const list = Array.isArray(statements)
          ? statements.map((statement: { query?: unknown } | unknown[]) =>
              Array.isArray(statement)
                ? {
                    query: texts[statement[0] as number],
                    values: statement.slice(1).map((at) => table[at as number]),
                  }
                : { ...statement, query: typeof statement.query === "number" ? texts[statement.query] : undefined },
            )
          : statements;
        const results = await connection(args.db).batch(list as never);
        return results.flatMap((result) => [result.rowsAffected, result.lastInsertId ?? 0]);
      }
      default:
        throw `Host command not found: ${name}`;
    }
  };

  return {
    received,
    databases,
    failNext(name, text) {
      failures.set(name, text);
    },
    async invoke(name, args) {
      received.push(name);
      // What crosses the bridge is JSON text.
      const sent = JSON.parse(JSON.stringify(args)) as SqlArgs;
      return JSON.parse(JSON.stringify(await answer(name, sent))) as unknown;
    },
    addEventHandler() {},
    removeEventHandler() {},
    close() {
      for (const database of databases.values()) database.close();
    },
  };
}
