// The local database as the page opens it at start, through the host's SQL
// plugin on the system's SQLite: the full layout after a first start with
// empty folders, foreign keys on for the page's connection, and nothing
// applied again at the next start.
import Database from "better-sqlite3";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { expectedIndexes, expectedMigrationIds, expectedTables } from "../web/store/testing/expected-layout";
import { launchApp, makeAppDirs, type RunningApp } from "./harness/app";
import { waitFor } from "./harness/processes";

const dirs = makeAppDirs();
let app: RunningApp | undefined;

afterAll(async () => {
  await app?.stop();
});

interface PageLayout {
  tables: string[];
  indexes: number;
  migrations: string[];
  foreignKeys: number;
  journal: string;
}

// Waits for the page's own open sequence, then reads the layout through the page's connection.
async function layoutSeenByThePage(running: RunningApp): Promise<PageLayout> {
  return running.run<PageLayout>(`
    const database = await (await test.database()).openDatabase();
    const names = async (type) => (await database.select(
      "select name from sqlite_master where type = $1 and name not like 'sqlite_%' and sql is not null order by rowid", [type]))
      .map((row) => row.name);
    const [fk] = await database.select("pragma foreign_keys");
    const [journal] = await database.select("pragma journal_mode");
    const migrations = (await database.select("select id from schema_migrations order by rowid")).map((row) => row.id);
    return { tables: await names("table"), indexes: (await names("index")).length, migrations,
             foreignKeys: fk.foreign_keys, journal: journal.journal_mode };`);
}

describe("the database of a first start", () => {
  it("has every table, index and migration, with foreign keys on for the page", async () => {
    app = await launchApp({ dirs });
    await app.ready();
    const seen = await layoutSeenByThePage(app);
    expect(seen).toEqual({
      tables: expect.any(Array),
      indexes: expectedIndexes.length,
      migrations: [...expectedMigrationIds],
      foreignKeys: 1,
      journal: "wal",
    });
    expect(seen.tables).toHaveLength(31);
    await app.stop({ keepDirs: true });
    app = undefined;

    // The file itself, read after the app has ended.
    const file = new Database(join(dirs.appData, "lumbrel.sqlite"), { readonly: true, fileMustExist: true });
    try {
      const names = (type: string) =>
        (
          file
            .prepare(`select name from sqlite_master where type = ? and name not like 'sqlite_%' and sql is not null`)
            .all(type) as { name: string }[]
        ).map((row) => row.name);
      expect(names("table").sort()).toEqual([...expectedTables.map(([table]) => table), "schema_migrations"].sort());
      expect(names("index").sort()).toEqual([...expectedIndexes].sort());
      for (const [table, columns] of expectedTables) {
        const actual = (file.prepare(`pragma table_info(${table})`).all() as { name: string }[]).map((c) => c.name);
        expect(actual.join(" "), table).toBe(columns);
      }
      const recorded = file.prepare("select id from schema_migrations order by rowid").all() as { id: string }[];
      expect(recorded.map((row) => row.id)).toEqual([...expectedMigrationIds]);
    } finally {
      file.close();
    }
  });

  it("applies nothing again at the next start", async () => {
    const before = new Database(join(dirs.appData, "lumbrel.sqlite"), { readonly: true });
    const applied = before.prepare("select rowid, id, applied_at from schema_migrations order by rowid").all();
    before.close();

    app = await launchApp({ dirs });
    await app.ready();
    const seen = await layoutSeenByThePage(app);
    expect(seen.migrations).toEqual([...expectedMigrationIds]);
    const again = await app.run<unknown[]>(`
      const database = await (await test.database()).openDatabase();
      return database.select("select rowid, id, applied_at from schema_migrations order by rowid");`);
    expect(again).toEqual(applied);
  });
});

describe("a page reloaded while its open sequence runs", () => {
  // The host still runs the old page's statements on the shared connection
  // while the new page opens it and migrates.
  it.each([0, 5, 20, 60])("leaves the next page a working database (reload after %i ms)", async (delayMs) => {
    const running = await launchApp();
    try {
      await running.ready();
      await running.run(
        `const open = await test.database();
         const database = await open.openDatabase();
         // As a first start: nothing recorded, and a column a migration adds missing.
         await database.execute("delete from schema_migrations");
         await database.execute("alter table github_accounts drop column name");
         void open.runOpenSequence(database).catch(() => undefined);
         setTimeout(() => location.reload(), args[0]);`,
        delayMs,
      );
      await waitFor(
        async () =>
          (await running
            .run<boolean>("return performance.getEntriesByType('navigation')[0]?.type === 'reload';")
            .catch(() => false))
            ? true
            : undefined,
        "the reloaded page",
      );
      await running.ready();
      const seen = await layoutSeenByThePage(running);
      expect(seen.migrations).toEqual([...expectedMigrationIds]);
      const columns = await running.run<string[]>(`
        const database = await (await test.database()).openDatabase();
        return (await database.select("pragma table_info(github_accounts)")).map((row) => row.name);`);
      expect(columns).toContain("name");
    } finally {
      await running.stop();
    }
  });
});

describe("a batch through the page's own connection", () => {
  it("keeps every statement or none, and says which one failed", async () => {
    const running = await launchApp();
    try {
      await running.ready();
      const outcome = await running.run<{ counts: unknown; failure: string; kept: number; ok: number }>(`
        const database = await (await test.database()).openDatabase();
        const insert = "insert into app_settings (key, value_json, updated_at) values ($1, $2, $3)";
        const time = "2024-05-01T12:00:00.000Z";
        const counts = await database.batch([
          { query: insert, values: ["e2e-ok-1", "{}", time] },
          { query: insert, values: ["e2e-ok-2", "{}", time] },
        ]);
        const failure = await database.batch([
          { query: insert, values: ["e2e-new", "{}", time] },
          { query: insert, values: ["e2e-ok-1", "{}", time] },
        ]).then(() => "kept", (error) => error?.message ?? String(error));
        const [{ kept }] = await database.select("select count(*) as kept from app_settings where key = 'e2e-new'");
        const [{ ok }] = await database.select("select count(*) as ok from app_settings where key like 'e2e-ok-%'");
        return { counts: counts.map((c) => c.rowsAffected), failure, kept, ok };`);
      expect(outcome.counts).toEqual([1, 1]);
      expect(outcome.failure).toMatch(/^Statement 1 of the batch failed, so none of the batch was kept: .*UNIQUE/);
      expect(outcome.kept).toBe(0);
      expect(outcome.ok).toBe(2);
    } finally {
      await running.stop();
    }
  });
});
