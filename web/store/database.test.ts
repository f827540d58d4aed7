import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { createHostCall } from "../host/shell";
import { notJsonText, selectJsonValues, shareOpening, type Database } from "./database";
import { loadHostDatabase } from "./host-database";
import { openDatabaseAtStart, openHostDatabase } from "./open";
import { databaseName } from "./schema";
import { expectedMigrationIds } from "./testing/expected-layout";
import { createFakeSqlBridge, type FakeSqlBridge } from "./testing/fake-sql-bridge";
import { readLayout } from "./testing/inspect";

let bridge: FakeSqlBridge;
// A page load's handle.
let openDatabase: () => Promise<Database>;

beforeEach(() => {
  bridge = createFakeSqlBridge();
  (globalThis as { window?: unknown }).window = { __KESTROVA_SHELL__: bridge };
  openDatabase = shareOpening(openHostDatabase);
});

afterEach(() => {
  bridge.close();
  delete (globalThis as { window?: unknown }).window;
});

describe("openDatabase through the host's SQL plugin", () => {
  it("shares one open sequence and one load among early callers", async () => {
    const [first, second] = await Promise.all([openDatabase(), openDatabase()]);
    expect(first).toBe(second);
    expect(await openDatabase()).toBe(first);
    expect(bridge.received.filter((name) => name === "sql:load")).toHaveLength(1);
    const stored = bridge.databases.get(databaseName)!;
    expect((await readLayout(stored)).migrations).toEqual(expectedMigrationIds);
    expect((await readLayout(stored)).foreignKeysOn).toBe(true);
  });

  it("keeps a failed open for the rest of the page", async () => {
    bridge.failNext("sql:load", "unable to open database file");
    await expect(openDatabase()).rejects.toStrictEqual(new Error("unable to open database file"));
    await expect(openDatabase()).rejects.toStrictEqual(new Error("unable to open database file"));
    expect(bridge.received).toEqual(["sql:load"]);
  });

  it("fails the open with the plugin's text when a statement fails", async () => {
    bridge.failNext("sql:execute", "database is locked");
    await expect(openDatabase()).rejects.toStrictEqual(new Error("database is locked"));
  });

  it("opens at start and logs instead of throwing when that fails", async () => {
    expect(await openDatabaseAtStart(openDatabase)).toBe(await openDatabase());
    openDatabase = shareOpening(() => Promise.reject("disk full"));
    const logged: unknown[] = [];
    const original = console.error;
    console.error = (...args: unknown[]) => logged.push(args);
    try {
      expect(await openDatabaseAtStart(openDatabase)).toBeUndefined();
    } finally {
      console.error = original;
    }
    expect(logged).toEqual([["The local database could not be opened:", "disk full"]]);
  });
});

describe("the host driver", () => {
  it("sends values as JSON and reads the answers back", async () => {
    const database = await loadHostDatabase("sqlite:test.sqlite");
    await database.execute("create table t (a, b)");
    const inserted = await database.execute("insert into t (a, b) values ($2, $1)", [12n, "twelve"]);
    expect(inserted).toEqual({ rowsAffected: 1, lastInsertId: 1 });
    expect(await database.select("select a, typeof(b) as b from t")).toEqual([{ a: "twelve", b: "integer" }]);
  });

  it("answers a JSON select as the list of its values, the same through a driver without its own reader", async () => {
    const host = await loadHostDatabase("sqlite:test.sqlite");
    await host.execute("create table t (a, b)");
    await host.execute("insert into t (a, b) values (1, 'x'), (2, null)");
    const query = "select json_array(a, b, json_array(a * 2)) from t where a >= $1 order by a desc";
    const expected = [
      [2, null, [4]],
      [1, "x", [2]],
    ];
    expect(await host.selectJson!(query, [1])).toEqual(expected);
    const { selectJson: _own, ...plain } = host;
    expect(await selectJsonValues(plain, query, [1])).toEqual(expected);
    for (const database of [host, plain]) {
      await expect(selectJsonValues(database, "select 'x' || a from t")).rejects.toThrow(notJsonText);
    }
  });

  it("refuses a whole number that JSON cannot carry exactly", async () => {
    const database = await loadHostDatabase("sqlite:test.sqlite");
    await expect(database.select("select $1", [2n ** 60n])).rejects.toThrow(/beyond 2\^53/);
  });

  it.each([
    { name: "sql:execute", answer: { rows: 1 } },
    { name: "sql:select", answer: { rows: [] } },
    { name: "sql:select", answer: [1, 2] },
  ])("fails clearly on a malformed answer to $name", async ({ name, answer }) => {
    const database = await loadHostDatabase(
      "sqlite:test.sqlite",
      createHostCall(async (called) => (called === "sql:load" ? "sqlite:test.sqlite" : called === name ? answer : [])),
    );
    const call = name === "sql:execute" ? database.execute("select 1") : database.select("select 1");
    await expect(call).rejects.toThrow(`The database gave an unexpected answer to ${name}.`);
  });
});
