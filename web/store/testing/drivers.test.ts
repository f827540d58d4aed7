import { afterAll, describe, expect, it } from "vitest";
import { cleanupTestDrivers, testDrivers } from "./drivers";
import { createNodeDatabase } from "./node-database";

afterAll(cleanupTestDrivers);

// The contract of the host's SQL plugin that data-layer code relies on.
describe.each(testDrivers.filter((driver) => driver.available))("the $name driver", (driver) => {
  it("binds $k to values[k-1] by name, whatever the order of first use", async () => {
    const database = driver.create();
    await database.execute("create table t (a text, b text)");
    await database.execute("insert into t (a, b) values ($2, $1)", ["first", "second"]);
    expect(await database.select("select a, b, $1 as again from t", ["x"])).toEqual([
      { a: "second", b: "first", again: "x" },
    ]);
  });

  it.each([
    { value: 123, type: "integer", text: "123" },
    { value: -7, type: "integer", text: "-7" },
    { value: 2.5, type: "real", text: "2.5" },
    { value: 9007199254740993n, type: "integer", text: "9007199254740993" },
    { value: "it's", type: "text", text: "it's" },
    { value: null, type: "null", text: null },
  ])("binds $value as $type", async ({ value, type, text }) => {
    const database = driver.create();
    await database.execute("create table t (v text)");
    await database.execute("insert into t (v) values ($1)", [value]);
    const [row] = await database.select<{ type: string; v: unknown }>("select typeof($1) as type, v from t", [value]);
    expect(row).toEqual({ type, v: text });
  });

  it("answers rows affected and the last row id", async () => {
    const database = driver.create();
    await database.execute("create table t (v integer)");
    expect(await database.execute("insert into t (v) values (1)")).toEqual({ rowsAffected: 1, lastInsertId: 1 });
    await database.execute("insert into t (v) values (2)");
    expect((await database.execute("update t set v = v + 1")).rowsAffected).toBe(2);
    expect((await database.execute("delete from t where v = 99")).rowsAffected).toBe(0);
  });

  it("enforces foreign keys and fails with the engine's text", async () => {
    const database = driver.create();
    await database.execute("create table parent (id text primary key)");
    await database.execute("create table child (parent_id text not null references parent(id))");
    const failure = await database.execute("insert into child (parent_id) values ('missing')").catch((e: unknown) => e);
    expect(failure).toBe("FOREIGN KEY constraint failed");
    await expect(database.select("select nosuch from parent")).rejects.toBe("no such column: nosuch");
    // the connection stays usable after a failure
    expect(await database.select("select count(*) as n from child")).toEqual([{ n: 0 }]);
  });

  describe("a batch", () => {
    const insert = (x: string) => ({ query: "insert into t (x) values ($1)", values: [x] });
    const bad = [
      { name: "a constraint", statement: insert("kept"), why: "UNIQUE constraint failed: t.x" },
      { name: "a transaction statement", statement: { query: "commit" }, why: "cannot hold transaction statements" },
      {
        name: "a check that finds nothing",
        statement: { query: "select 1 from t where x = 'none'", orFail: "Gone." },
        why: "Gone.",
      },
    ];
    it.each(bad.flatMap((kind) => [0, 1, 2].map((position) => ({ ...kind, position }))))(
      "with $name at $position keeps nothing and names the statement",
      async ({ statement, why, position }) => {
        const database = driver.create();
        await database.execute("create table t (x text not null unique)");
        await database.execute("insert into t (x) values ('kept')");
        const statements = [insert("a"), insert("b"), insert("c")];
        statements[position] = statement as never;
        const failure = String(await database.batch(statements).catch((e: unknown) => e));
        expect(failure).toMatch(
          new RegExp(`^Statement ${position} of the batch failed, so none of the batch was kept: `),
        );
        expect(failure).toContain(why);
        expect(await database.select("select x from t order by x")).toEqual([{ x: "kept" }]);
      },
    );

    it("applies every statement and answers each result", async () => {
      const database = driver.create();
      await database.execute("create table t (x text not null unique)");
      const results = await database.batch([
        insert("a"),
        { query: "select 1 from t where x = $1", values: ["a"], orFail: "a?" },
        insert("b"),
      ]);
      expect(results.map((r) => r.rowsAffected)).toEqual([1, 0, 1]);
      expect(await database.select("select x from t order by x")).toEqual([{ x: "a" }, { x: "b" }]);
    });
  });
});

describe("the better-sqlite3 driver, like the plugin,", () => {
  it.each([
    { name: "a second statement", query: "select 1; select 2" },
    { name: "no statement", query: "  " },
    { name: "only a comment", query: "-- nothing here" },
  ])("refuses a text with $name", async ({ query }) => {
    const database = createNodeDatabase();
    await expect(database.execute(query)).rejects.toMatch(/statement/);
    await expect(database.select(query)).rejects.toMatch(/statement/);
  });

  it("accepts one statement with a trailing semicolon or comment", async () => {
    const database = createNodeDatabase();
    expect(await database.select("select 1 as n; -- done")).toEqual([{ n: 1 }]);
  });

  it("refuses a placeholder without a value", async () => {
    const database = createNodeDatabase();
    await expect(database.select("select $1, $2", ["only one"])).rejects.toBe(
      "The placeholder $2 has no value: 1 value was given.",
    );
  });
});
