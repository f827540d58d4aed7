import { afterEach, expect, it } from "vitest";
import type { Database, SqlValue } from "../database";
import { openTestDatabase, type NodeDatabase } from "../testing/node-database";
import { selectPullRequestJson, selectPullRequestRows } from "./queries";

const opened: NodeDatabase[] = [];
afterEach(() => {
  for (const database of opened.splice(0)) database.close();
});

// The inbox's read of the most recently updated pull requests walks an index
// in that order and stops after the first rows that match, instead of sorting
// every stored pull request (the system's SQLite 3.40 plans it the same way).
it("the inbox reads pull requests in index order, without sorting them all", async () => {
  const database = await openTestDatabase();
  opened.push(database);
  const seen: { query: string; values: readonly SqlValue[] }[] = [];
  const capturing: Database = {
    ...database,
    select: (query, values = []) => {
      seen.push({ query, values });
      return database.select(query, values);
    },
  };
  await selectPullRequestRows(capturing, {
    recent: { repositories: ["acme/api", "acme/web"], updatedSince: "2024-01-01T00:00:00.000Z" },
  });
  const [read] = seen;
  const plan = (await database.select<{ detail: string }>(`explain query plan ${read!.query}`, read!.values))
    .map((row) => row.detail)
    .join("\n");
  expect(plan).toContain("pull_requests_updated_order_idx");
  expect(plan).not.toContain("TEMP B-TREE FOR ORDER BY");
});

// The board's one select finds each pull request's children through an index
// on the pull request (a scan of a child table would run once per listed pull
// request), and the closed ones through their own index in update order.
it("the board list reaches every child table through an index", async () => {
  const database = await openTestDatabase();
  opened.push(database);
  const seen: { query: string; values: readonly SqlValue[] }[] = [];
  const capturing: Database = {
    ...database,
    selectJson: (query, values = []) => {
      seen.push({ query, values });
      return database.selectJson!(query, values);
    },
  };
  await selectPullRequestJson(capturing, {
    recent: { repositories: ["acme/api"], updatedSince: "2024-01-01T00:00:00.000Z" },
  });
  const [read] = seen;
  const plan = (await database.select<{ detail: string }>(`explain query plan ${read!.query}`, read!.values)).map(
    (row) => row.detail,
  );
  expect(plan).toContain("SCAN pr USING INDEX pull_requests_updated_order_idx");
  expect(plan.some((line) => line.includes("USING INDEX pull_requests_closed_updated_idx"))).toBe(true);
  const tableScans = plan.filter(
    (line) => line.startsWith("SCAN ") && !/^SCAN (child|thread|listed|\(subquery-\d+\))$/.test(line),
  );
  expect(tableScans).toEqual(["SCAN pr USING INDEX pull_requests_updated_order_idx"]);
});
