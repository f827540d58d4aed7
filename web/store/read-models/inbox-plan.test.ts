import { afterEach, expect, it } from "vitest";
import type { Database, SqlValue } from "../database";
import { openTestDatabase, type NodeDatabase } from "../testing/node-database";
import { selectPullRequestRows } from "./queries";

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
