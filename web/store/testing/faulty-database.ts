// A database wrapper for tests of interrupted work: it records every call and
// can fail from a chosen call on, as a crash or a lost connection would. Each
// statement of a batch counts as a call; a failure inside a batch reaches the
// real database as a failing statement at that place, so its transaction
// must undo what came before.

import type { Database, SqlValue } from "../database";

export interface RecordedCall {
  readonly kind: "execute" | "select";
  readonly query: string;
  readonly values: readonly SqlValue[];
}

export interface FaultyDatabase extends Database {
  /** Every call made, in order, the failed ones included. */
  readonly calls: RecordedCall[];
  /**
   * Make the call numbered `callNumber` (1-based, counting from now on) fail,
   * and, when `thereafter` is "fail", every later one too (a stop). Undefined
   * clears the fault.
   */
  failAt(callNumber: number | undefined, thereafter?: "fail" | "pass"): void;
}

export const injectedFailureText = "disk I/O error (injected)";

export function faultyDatabase(database: Database): FaultyDatabase {
  const calls: RecordedCall[] = [];
  let failFrom: number | undefined;
  let failLater = true;
  let counted = 0;

  const shouldFail = () => {
    counted += 1;
    if (failFrom === undefined) return false;
    return failLater ? counted >= failFrom : counted === failFrom;
  };

  return {
    calls,
    failAt(callNumber, thereafter = "fail") {
      failFrom = callNumber;
      failLater = thereafter === "fail";
      counted = 0;
    },
    execute(query, values = []) {
      calls.push({ kind: "execute", query, values });
      if (shouldFail()) return Promise.reject(injectedFailureText);
      return database.execute(query, values);
    },
    select<Row = Record<string, unknown>>(query: string, values: readonly SqlValue[] = []) {
      calls.push({ kind: "select", query, values });
      if (shouldFail()) return Promise.reject(injectedFailureText);
      return database.select<Row>(query, values);
    },
    async batch(statements) {
      const sent = [];
      let injected = false;
      for (const statement of statements) {
        calls.push({ kind: "execute", query: statement.query, values: statement.values ?? [] });
        if (shouldFail()) {
          injected = true;
          sent.push({ query: "select kestrova_injected_failure()" });
          break;
        }
        sent.push(statement);
      }
      if (!injected) return database.batch(sent);
      // The real database must undo the statements before the failing one.
      await database.batch(sent).catch(() => undefined);
      throw injectedFailureText;
    },
  };
}
