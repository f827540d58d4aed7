// A test driver over the sqlite3 command-line tool, so the same statements
// also run on the SQLite that the host links (Debian's 3.40), not only on the
// newer copy inside better-sqlite3. One sqlite3 process per database keeps one
// connection, as the host plugin does; its error lines are merged into its
// output so that each answer arrives in order, closed by a marker line.

import { spawn, spawnSync, type ChildProcessWithoutNullStreams } from "node:child_process";
import { batchFailureText, type Database, type ExecuteResult, type SqlValue } from "../database";
import { controlsTransactions, transactionInBatchText } from "./batch-rules";
import { quoteSqlText } from "../sql";

const countsMarker = "--kestrova-counts--";
const endMarker = "--kestrova-end--";
const errorLine = /^(?:Parse error|Runtime error|Error)(?: near line \d+)?: (.*?)(?: \(\d+\))?$/;

/** The tool's version text ("3.40.1"), or undefined when it is not installed. */
export function sqliteCliVersion(): string | undefined {
  const result = spawnSync("sqlite3", ["-version"], { encoding: "utf8" });
  if (result.error || result.status !== 0) return undefined;
  return result.stdout.split(" ")[0];
}

function literal(value: SqlValue): string {
  if (value === null) return "null";
  if (typeof value === "string") return quoteSqlText(value);
  if (typeof value === "bigint") return value.toString();
  if (Number.isSafeInteger(value)) return String(value);
  if (!Number.isFinite(value)) return "null";
  // A whole double such as 1e21 must still bind as a real.
  const text = String(value);
  return /[.eE]/.test(text) ? text : `${text}.0`;
}

function script(query: string, values: readonly SqlValue[]): string {
  const lines = [".parameter clear", ".parameter init"];
  if (values.length > 0) {
    const rows = values.map((value, index) => `(${quoteSqlText(`$${index + 1}`)}, ${literal(value)})`);
    lines.push(`insert into temp.sqlite_parameters (key, value) values ${rows.join(", ")};`);
  }
  // So that changes() below counts only the statement under test.
  lines.push("delete from temp.sqlite_parameters where 0;");
  lines.push(query, ";", `.print ${countsMarker}`);
  lines.push("select changes() as rowsAffected, last_insert_rowid() as lastInsertId;", `.print ${endMarker}`);
  return `${lines.join("\n")}\n`;
}

interface Answer {
  rows: Record<string, unknown>[];
  counts: ExecuteResult;
}

function parseAnswer(text: string): Answer | { error: string } {
  const [before = "", after = ""] = text.split(`${countsMarker}\n`);
  const jsonLines: string[] = [];
  for (const line of before.split("\n")) {
    const failure = errorLine.exec(line);
    if (failure) return { error: failure[1] ?? line };
    // JSON rows start with a bracket or brace; anything else is the context
    // the tool prints under an error line.
    if (/^[[{\]]/.test(line)) jsonLines.push(line);
  }
  const rows = jsonLines.length > 0 ? (JSON.parse(jsonLines.join("\n")) as Record<string, unknown>[]) : [];
  const [counts] = JSON.parse(after.trim()) as ExecuteResult[];
  return { rows, counts: counts! };
}

export interface CliDatabase extends Database {
  close(): void;
}

/**
 * A database on the file `filename`, through one long-lived sqlite3 process.
 * Binds "$k" through the tool's parameter table; unlike the other drivers it
 * does not itself refuse a text with several statements.
 */
export function createCliDatabase(filename: string): CliDatabase {
  const child: ChildProcessWithoutNullStreams = spawn("sh", ["-c", 'exec sqlite3 -batch "$0" 2>&1', filename]);
  child.stdin.write(".mode json\npragma foreign_keys = on;\n");
  let buffer = "";
  let waiting: ((text: string) => void) | undefined;
  child.stdout.setEncoding("utf8");
  child.stdout.on("data", (chunk: string) => {
    buffer += chunk;
    const end = buffer.indexOf(`${endMarker}\n`);
    if (end >= 0 && waiting) {
      const text = buffer.slice(0, end);
      buffer = buffer.slice(end + endMarker.length + 1);
      const deliver = waiting;
      waiting = undefined;
      deliver(text);
    }
  });

  let queue: Promise<unknown> = Promise.resolve();
  const run = (query: string, values: readonly SqlValue[]): Promise<Answer> => {
    const next = queue.then(
      () =>
        new Promise<Answer>((resolve, reject) => {
          waiting = (text) => {
            const answer = parseAnswer(text);
            if ("error" in answer) reject(answer.error);
            else resolve(answer);
          };
          child.stdin.write(script(query, values));
        }),
    );
    queue = next.catch(() => undefined);
    return next;
  };

  return {
    async execute(query, values = []): Promise<ExecuteResult> {
      return (await run(query, values)).counts;
    },
    async select<Row = Record<string, unknown>>(query: string, values: readonly SqlValue[] = []): Promise<Row[]> {
      return (await run(query, values)).rows as Row[];
    },
    // One statement after the other inside a transaction; only tests use this
    // driver, and none of them writes in between.
    async batch(statements): Promise<ExecuteResult[]> {
      await run("begin immediate", []);
      const results: ExecuteResult[] = [];
      for (const [index, { query, values = [], orFail }] of statements.entries()) {
        let why: string | undefined;
        try {
          if (controlsTransactions(query)) throw transactionInBatchText;
          const answer = await run(query, values);
          if (orFail !== undefined && answer.rows.length === 0) why = orFail;
          results.push(answer.counts);
        } catch (error) {
          why = error instanceof Error ? error.message : String(error);
        }
        if (why !== undefined) {
          await run("rollback", []);
          throw batchFailureText(index, why);
        }
      }
      await run("commit", []);
      return results;
    },
    close() {
      child.stdin.end();
    },
  };
}
