import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { pageHost } from "../edge/shell";
import { hostPortOver } from "../edge/testing/host-port";
import { notJsonText, selectJsonValues, shareOpening, type Database } from "./database";
import { damagedStoreText, loadHostDatabase, stoppedStatementText } from "./host-database";
import { storeDamage } from "../edge/store-damage";
import { openHostDatabase } from "./open";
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
  openDatabase = shareOpening(() => openHostDatabase(pageHost));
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
});

describe("the host driver", () => {
  it("sends values as JSON and reads the answers back", async () => {
    const database = await loadHostDatabase("sqlite:test.sqlite", pageHost.call);
    await database.execute("create table t (a, b)");
    const inserted = await database.execute("insert into t (a, b) values ($2, $1)", [12n, "twelve"]);
    expect(inserted).toEqual({ rowsAffected: 1, lastInsertId: 1 });
    expect(await database.select("select a, typeof(b) as b from t")).toEqual([{ a: "twelve", b: "integer" }]);
  });

  it("answers a JSON select as the list of its values, the same through a driver without its own reader", async () => {
    const host = await loadHostDatabase("sqlite:test.sqlite", pageHost.call);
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

  it("sends a batch's distinct texts and values once each and reads each statement's counts", async () => {
    const sent: Record<string, unknown>[] = [];
    const database = await loadHostDatabase(
      "sqlite:test.sqlite",
      hostPortOver(async (name, args) => {
        if (name === "sql:batch") sent.push(JSON.parse(JSON.stringify(args)) as Record<string, unknown>);
        return bridge.invoke(name, args);
      }).call,
    );
    await database.execute("create table t (a, b)");
    const insert = "insert into t (a, b) values ($1, $2)";
    const results = await database.batch([
      { query: insert, values: ["x", 1] },
      { query: insert, values: [1, "x"] },
      { query: insert, values: [null, 2n] },
      { query: "select 1 from t where a = $1", values: ["x"], orFail: "x is gone." },
      { query: "update t set b = $2 where a = $1", values: ["x", null] },
    ]);
    expect(results.map((result) => result.rowsAffected)).toEqual([1, 1, 1, 0, 1]);
    expect(results.slice(0, 3).map((result) => result.lastInsertId)).toEqual([1, 2, 3]);
    expect(await database.select("select a, b, typeof(a) as ta, typeof(b) as tb from t order by rowid")).toEqual([
      { a: "x", b: null, ta: "text", tb: "null" },
      { a: 1, b: "x", ta: "integer", tb: "text" },
      { a: null, b: 2, ta: "null", tb: "integer" },
    ]);
    // "x" and 1 are two values, not one; the check names its sentence.
    expect(sent).toEqual([
      {
        db: "sqlite:test.sqlite",
        queries: [insert, "select 1 from t where a = $1", "update t set b = $2 where a = $1"],
        values: ["x", 1, null, 2],
        statements: [[0, 0, 1], [0, 1, 0], [0, 2, 3], { query: 1, values: ["x"], orFail: "x is gone." }, [2, 0, 2]],
      },
    ]);
    await expect(
      database.batch([
        { query: insert, values: ["y", 1] },
        { query: "select 1 from t where a = $1", values: ["absent"], orFail: "Nothing was found." },
      ]),
    ).rejects.toThrow(/^Statement 1 of the batch failed, so none of the batch was kept: Nothing was found\.$/);
    expect(await database.select("select count(*) as n from t")).toEqual([{ n: 3 }]);
  });

  it.each([
    ["a list of results objects", [{ rowsAffected: 1, lastInsertId: 1 }]],
    ["one count short", [1]],
    ["a text for a count", [1, "1"]],
    ["no list", { rowsAffected: 1 }],
  ])("fails clearly on a batch answered with %s", async (_name, answer) => {
    const database = await loadHostDatabase(
      "sqlite:test.sqlite",
      hostPortOver(async (called) => (called === "sql:load" ? "sqlite:test.sqlite" : answer)).call,
    );
    await expect(database.batch([{ query: "select 1" }])).rejects.toThrow(
      "The database gave an unexpected answer to sql:batch.",
    );
  });

  const stopped =
    "The database stopped a statement that ran for more than 10 s: no statement of the app takes that long.";
  it.each([
    { name: "sql:select", failure: stopped, said: stoppedStatementText("10 s") },
    { name: "sql:execute", failure: stopped, said: stoppedStatementText("10 s") },
    {
      name: "sql:batch",
      failure: `Statement 1 of the batch failed, so none of the batch was kept: ${stopped}`,
      said: stoppedStatementText("10 s"),
    },
    {
      name: "sql:batch",
      failure:
        "The database file is damaged: Statement 3 of the batch failed, so none of the batch was kept: database disk image is malformed",
      said: damagedStoreText(
        "Statement 3 of the batch failed, so none of the batch was kept: database disk image is malformed",
      ),
    },
    { name: "sql:select", failure: "no such table: app_settings", said: "no such table: app_settings" },
  ])(
    "says what a statement the host stopped means, and other failures as they are: $name, $failure",
    async ({ name, failure, said }) => {
      const database = await loadHostDatabase(
        "sqlite:test.sqlite",
        hostPortOver(async (called) => {
          if (called === "sql:load") return "sqlite:test.sqlite";
          throw failure;
        }).call,
      );
      const call =
        name === "sql:select"
          ? database.select("select value_json from app_settings")
          : name === "sql:execute"
            ? database.execute("delete from app_settings")
            : database.batch([{ query: "delete from app_settings" }]);
      await expect(call).rejects.toStrictEqual(new Error(said));
      // A damaged file is told on every view too, from the first time it is met.
      if (failure.includes("is damaged")) expect(storeDamage()).toBe(said);
    },
  );

  it("refuses a whole number that JSON cannot carry exactly", async () => {
    const database = await loadHostDatabase("sqlite:test.sqlite", pageHost.call);
    await expect(database.select("select $1", [2n ** 60n])).rejects.toThrow(/beyond 2\^53/);
  });

  it.each([
    { name: "sql:execute", answer: { rows: 1 } },
    { name: "sql:select", answer: { rows: [] } },
    { name: "sql:select", answer: [1, 2] },
  ])("fails clearly on a malformed answer to $name", async ({ name, answer }) => {
    const database = await loadHostDatabase(
      "sqlite:test.sqlite",
      hostPortOver(async (called) => (called === "sql:load" ? "sqlite:test.sqlite" : called === name ? answer : []))
        .call,
    );
    const call = name === "sql:execute" ? database.execute("select 1") : database.select("select 1");
    await expect(call).rejects.toThrow(`The database gave an unexpected answer to ${name}.`);
  });
});
