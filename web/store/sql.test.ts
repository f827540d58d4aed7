import { afterAll, describe, expect, it } from "vitest";
import { baseSchemaSql } from "./schema";
import { jsonExtractSql, quoteSqlText, splitSqlStatements } from "./sql";
import { cleanupTestDrivers, testDrivers } from "./testing/drivers";

afterAll(cleanupTestDrivers);

describe("SQL text helpers", () => {
  it.each([
    ["0001-base-schema", "'0001-base-schema'"],
    ["it's", "'it''s'"],
    ["''", "''''''"],
    ["", "''"],
  ])("quoteSqlText(%j) is %j", (text, quoted) => {
    expect(quoteSqlText(text)).toBe(quoted);
  });

  it("splits at every semicolon, trimming and dropping empty pieces", () => {
    expect(splitSqlStatements("\n pragma a = 1;\n\n-- note\ncreate table t (x) ;;  \n")).toEqual([
      "pragma a = 1",
      "-- note\ncreate table t (x)",
    ]);
  });

  it("cuts the base schema into its pragma, 30 tables and 14 indexes", () => {
    const statements = splitSqlStatements(baseSchemaSql);
    const kinds = statements.map(
      (statement) => /^(?:--[^\n]*\n)*(pragma|create table|create index|create unique index)/.exec(statement)?.[1],
    );
    expect(kinds[0]).toBe("pragma");
    expect(statements[0]).toBe("pragma foreign_keys = on");
    expect(kinds.filter((kind) => kind === "create table")).toHaveLength(30);
    expect(kinds.filter((kind) => kind?.endsWith("index"))).toHaveLength(14);
    expect(kinds).toHaveLength(45);
  });
});

describe.each(testDrivers.filter((driver) => driver.available))("jsonExtractSql on $name", (driver) => {
  it("reads valid JSON and gives null for malformed, empty or missing text instead of failing", async () => {
    const database = driver.create();
    await database.execute("create table docs (id integer, raw_payload_json text)");
    const stored = ['{"url":"https://example.com/1"}', "{not json", "", null, "{url: 'json5'}", "[1, 2]"];
    for (const [index, text] of stored.entries()) {
      await database.execute("insert into docs (id, raw_payload_json) values ($1, $2)", [index, text]);
    }
    const rows = await database.select<{ url: unknown }>(
      `select ${jsonExtractSql("raw_payload_json", "$.url")} as url from docs order by id`,
    );
    expect(rows.map((row) => row.url)).toEqual(["https://example.com/1", null, null, null, null, null]);
    // The unguarded form fails the whole select on the same rows.
    await expect(database.select("select json_extract(raw_payload_json, '$.url') from docs")).rejects.toMatch(/JSON/i);
  });
});
