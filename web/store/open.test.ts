import { afterAll, describe, expect, it } from "vitest";
import type { Database } from "./database";
import { defaultBoardId, stableId } from "./ids";
import { migrationExecutor, runMigrations } from "./migrations";
import { newerStoreErrorName, newerStoreText, runOpenSequence, type OpenReport } from "./open";
import { getSetting, putSetting } from "./settings/store";
import { cleanupTestDrivers, testDrivers } from "./testing/drivers";
import { expectedIndexes, expectedMigrationIds, expectedTables } from "./testing/expected-layout";
import { faultyDatabase } from "./testing/faulty-database";
import { seedBoard, seedPullRequests } from "./testing/fixtures";
import { columnsOf, readLayout, rowCount, rowCounts } from "./testing/inspect";
import { createNodeDatabase } from "./testing/node-database";

afterAll(cleanupTestDrivers);

const legacyColumns = [
  "column_id",
  "sort_order",
  "last_seen_activity_at",
  "viewer_is_author",
  "viewer_review_requested",
  "viewer_review_state",
  "viewer_has_unresolved_threads",
  "needs_attention_reason",
  "is_snoozed",
  "snoozed_at",
  "is_muted",
  "muted_at",
  "is_pinned",
  "added_by",
] as const;

interface LegacyBoardItem {
  id: string;
  board_id: string;
  pull_request_id: string;
  last_seen_at: string | null;
  notes: string | null;
  created_at: string;
  updated_at: string;
  archived_at: string | null;
}

/**
 * A migrated database whose board_items is put back to the layout where items
 * sat in board columns, with two rows; `0002-board-item-notes` unrecorded when
 * the legacy table has no notes column.
 */
async function legacyBoardItemsDatabase(
  database: Database,
  columns: readonly string[],
  withNotes: boolean,
): Promise<LegacyBoardItem[]> {
  await runOpenSequence(database);
  await seedBoard(database);
  const [first, second] = await seedPullRequests(database, 2);
  await database.execute("drop table board_items");
  await database.execute(
    "create table board_columns (id text primary key, board_id text not null references boards(id) on delete cascade, " +
      "name text not null, sort_order integer not null default 0)",
  );
  await database.execute("insert into board_columns (id, board_id, name) values ('col-1', $1, 'Inbox')", [
    defaultBoardId,
  ]);
  const legacyDefinitions: Record<string, string> = {
    column_id: "column_id text references board_columns(id) on delete set null",
    sort_order: "sort_order integer not null default 0",
    is_pinned: "is_pinned integer not null default 0",
  };
  const definitions = [
    "id text primary key",
    "board_id text not null references boards(id) on delete cascade",
    "pull_request_id text not null references pull_requests(id) on delete cascade",
    ...columns.map((column) => legacyDefinitions[column] ?? `${column} text`),
    "last_seen_at text",
    ...(withNotes ? ["notes text"] : []),
    "created_at text not null default current_timestamp",
    "updated_at text not null default current_timestamp",
    "archived_at text",
    "unique (board_id, pull_request_id)",
  ];
  await database.execute(`create table board_items (${definitions.join(", ")})`);
  if (columns.includes("column_id") && columns.includes("sort_order")) {
    await database.execute("create index board_items_column_sort_idx on board_items (column_id, sort_order)");
  }
  if (columns.includes("is_pinned")) {
    await database.execute("create index board_items_board_pinned_idx on board_items (board_id, is_pinned)");
  }
  const rows: LegacyBoardItem[] = [
    {
      id: stableId(`board-item:${defaultBoardId}:${first}`),
      board_id: defaultBoardId,
      pull_request_id: first!,
      last_seen_at: "2024-04-30T08:00:00.000Z",
      notes: withNotes ? "check the migration; it's risky" : null,
      created_at: "2024-04-01T10:00:00.000Z",
      updated_at: "2024-04-02T10:00:00.000Z",
      archived_at: null,
    },
    {
      id: stableId(`board-item:${defaultBoardId}:${second}`),
      board_id: defaultBoardId,
      pull_request_id: second!,
      last_seen_at: null,
      notes: null,
      created_at: "2024-04-03T10:00:00.000Z",
      updated_at: "2024-04-04T10:00:00.000Z",
      archived_at: "2024-04-05T10:00:00.000Z",
    },
  ];
  for (const row of rows) {
    const names = ["id", "board_id", "pull_request_id", "last_seen_at", "created_at", "updated_at", "archived_at"];
    const values = [
      row.id,
      row.board_id,
      row.pull_request_id,
      row.last_seen_at,
      row.created_at,
      row.updated_at,
      row.archived_at,
    ];
    if (withNotes) {
      names.push("notes");
      values.push(row.notes);
    }
    if (columns.includes("column_id")) {
      names.push("column_id");
      values.push("col-1");
    }
    await database.execute(
      `insert into board_items (${names.join(", ")}) values (${names.map((_, i) => `$${i + 1}`).join(", ")})`,
      values,
    );
  }
  if (!withNotes) await database.execute("delete from schema_migrations where id = '0002-board-item-notes'");
  return rows;
}

async function expectRepairedBoardItems(database: Database, rows: readonly LegacyBoardItem[]): Promise<void> {
  expect(await columnsOf(database, "board_items")).toEqual([
    "id",
    "board_id",
    "pull_request_id",
    "last_seen_at",
    "notes",
    "created_at",
    "updated_at",
    "archived_at",
  ]);
  expect(await database.select("select * from board_items order by created_at")).toEqual(rows);
  const layout = await readLayout(database);
  expect(layout.tables).not.toContain("board_columns");
  expect(layout.tables).not.toContain("board_items_migrated");
  expect(layout.indexes).not.toContain("board_items_column_sort_idx");
  expect(layout.indexes).not.toContain("board_items_board_pinned_idx");
  expect(layout.migrations).toHaveLength(expectedMigrationIds.length);
  // The rebuilt table keeps its keys: a second item for the same pull request is refused.
  await expect(
    database.execute("insert into board_items (id, board_id, pull_request_id) values ('dup', $1, $2)", [
      defaultBoardId,
      rows[0]!.pull_request_id,
    ]),
  ).rejects.toMatch(/unique/i);
}

/** A migrated database with rows in several tables and an ai_summaries table of the given kind check. */
async function legacyAiSummariesDatabase(database: Database, kinds: string): Promise<void> {
  await runOpenSequence(database);
  await seedBoard(database);
  await seedPullRequests(database, 1);
  await database.execute("insert into app_settings (key, value_json, updated_at) values ('github', '{}', $1)", [
    "2024-05-01T12:00:00.000Z",
  ]);
  await database.execute(
    "insert into ai_turn_verdicts (pull_request_id, fingerprint, model, verdict_json, generated_at) values ('p', 'f', 'm', '{}', 'now')",
  );
  await database.execute("drop table ai_summaries");
  await database.execute(
    "create table ai_summaries (pull_request_id text not null, kind text not null check (kind in (" +
      kinds +
      ")), cache_key text not null, model text not null, content_json text not null, " +
      "generated_at text not null default current_timestamp, primary key (pull_request_id, kind))",
  );
  await database.execute(
    "insert into ai_summaries (pull_request_id, kind, cache_key, model, content_json) values ('queue', 'ai-dashboard', 'k', 'm', '{}')",
  );
}

const availableDrivers = testDrivers.filter((driver) => driver.available);

// A hostile page's stand-in for a table: reading it never ends.
const endlessRows =
  "with recursive r(n) as (select 1 union all select n + 1 from r) select 'k' || n as key, '{}' as value_json from r";

describe.each(availableDrivers)("open sequence on $name", (driver) => {
  it("gives a new database every table, column, index and migration", async () => {
    const database = driver.create();
    await runOpenSequence(database);

    const layout = await readLayout(database);
    expect(layout.tables.filter((table) => table !== "schema_migrations")).toEqual(expectedTables.map(([t]) => t));
    expect(layout.tables).toHaveLength(31);
    expect(layout.tables).toContain("schema_migrations");
    for (const [table, columns] of expectedTables) {
      expect({ table, columns: await columnsOf(database, table) }).toEqual({ table, columns: columns.split(" ") });
    }
    expect(layout.indexes).toEqual(expectedIndexes);
    expect(layout.migrations).toEqual(expectedMigrationIds);
    const [journal] = await database.select<{ journal_mode: string }>("pragma journal_mode");
    expect(journal?.journal_mode).toBe("wal");
  });

  it("applies nothing and writes nothing new when opened again", async () => {
    const database = driver.create();
    expect(await runMigrations(migrationExecutor(database))).toEqual(expectedMigrationIds);

    const recording = faultyDatabase(database);
    await runOpenSequence(recording);
    expect(await runMigrations(migrationExecutor(database))).toEqual([]);
    expect(recording.calls.filter((call) => call.kind === "execute").map((call) => call.query)).toEqual([
      "pragma journal_mode = wal",
      "drop table if exists board_columns",
      expect.stringMatching(/^create table if not exists schema_migrations/),
    ]);
    expect((await readLayout(database)).migrations).toEqual(expectedMigrationIds);
  });

  it("refuses a store a newer version wrote and changes nothing in it", async () => {
    const database = driver.create();
    await runOpenSequence(database);
    // The newer version also renamed a table this build would otherwise rebuild.
    await database.execute("insert into schema_migrations (id) values ('0099-from-a-newer-version')");
    await database.execute("create table board_columns (id text)");
    const before = await readLayout(database);

    const recording = faultyDatabase(database);
    await expect(runOpenSequence(recording)).rejects.toThrow(
      expect.objectContaining({ name: newerStoreErrorName, message: newerStoreText }),
    );
    expect(recording.calls.filter((call) => call.kind === "execute")).toEqual([]);
    expect(await readLayout(database)).toEqual(before);
    expect(before.tables).toContain("board_columns");
  });

  it.each([
    { name: "every legacy column and no notes", columns: legacyColumns, withNotes: false },
    { name: "only is_pinned, with notes", columns: ["is_pinned"], withNotes: true },
  ])("rebuilds a legacy board_items table keeping every row: $name", async ({ columns, withNotes }) => {
    const database = driver.create();
    const rows = await legacyBoardItemsDatabase(database, columns, withNotes);
    await runOpenSequence(database);
    await expectRepairedBoardItems(database, rows);
  });

  it.each([
    { name: "lacks 'pr-brief'", kinds: "'ai-dashboard', 'pull-request'", replaced: true },
    { name: "already allows 'pr-brief'", kinds: "'pr-brief', 'ai-dashboard'", replaced: false },
  ])("recreates ai_summaries only when its kind check $name", async ({ kinds, replaced }) => {
    const database = driver.create();
    await legacyAiSummariesDatabase(database, kinds);
    const before = await rowCounts(database);

    await runOpenSequence(database);

    const after = await rowCounts(database);
    expect(after).toEqual({ ...before, ai_summaries: replaced ? 0 : 1 });
    const [table] = await database.select<{ sql: string }>(
      "select sql from sqlite_master where type = 'table' and name = 'ai_summaries'",
    );
    expect(table!.sql.includes("'pr-brief'")).toBe(replaced || kinds.includes("'pr-brief'"));
    expect((await readLayout(database)).migrations).toHaveLength(expectedMigrationIds.length);
    if (replaced) {
      // The recreated table has the current check.
      await database.execute(
        "insert into ai_summaries (pull_request_id, kind, cache_key, model, content_json) values ('p', 'pr-brief', 'k', 'm', '{}')",
      );
    }
  });

  it.each([
    { name: "app_settings", replaced: ["app_settings"] },
    { name: "ai_review_runs and the migrations' record", replaced: ["ai_review_runs", "schema_migrations"] },
  ])("makes $name anew where a view that never ends stood, keeping every other row", async ({ replaced }) => {
    const database = driver.create();
    await runOpenSequence(database);
    await seedBoard(database);
    await seedPullRequests(database, 2);
    await putSetting(database, "github-settings", { repositories: ["acme/api"] });
    const before = await rowCounts(database);
    const sorted = (names: readonly string[]) => [...names].sort();
    const fresh = await readLayout(database);
    for (const table of replaced) {
      await database.execute(`drop table ${table}`);
      await database.execute(`create view ${table} as ${endlessRows}`);
    }

    const report: OpenReport = { remadeTables: [] };
    await runOpenSequence(database, report);

    expect(sorted(report.remadeTables)).toEqual(sorted(replaced));
    const layout = await readLayout(database);
    expect(sorted(layout.tables)).toEqual(sorted(fresh.tables));
    expect(sorted(layout.indexes)).toEqual(sorted(fresh.indexes));
    expect(layout.migrations).toEqual(expectedMigrationIds);
    expect(await database.select("select name from sqlite_master where type = 'view'")).toEqual([]);
    const emptied = replaced.filter((table) => table !== "schema_migrations").map((table) => [table, 0]);
    expect(await rowCounts(database)).toEqual({ ...before, ...Object.fromEntries(emptied) });
    await putSetting(database, "github-settings", { repositories: ["acme/web"] });
    expect(await getSetting(database, "github-settings")).toBe('{"repositories":["acme/web"]}');
  });

  it("drops every trigger, view and index that is not the app's own, and saves run again", async () => {
    const database = driver.create();
    await runOpenSequence(database);
    await seedBoard(database);
    await seedPullRequests(database, 2);
    await putSetting(database, "github-settings", { repositories: ["acme/api"] });
    const before = await rowCounts(database);
    const fresh = await readLayout(database);
    // As a tool outside the app would write them; a trigger whose body never
    // ends stops every save of the table at the plugin's time limit.
    for (const statement of [
      `create trigger "endless ""save""" before insert on app_settings begin select count(*) from (${endlessRows}); end`,
      "create trigger pr_touch after update on pull_requests begin update pull_requests set title = title where 0; end",
      `create view board_everything as ${endlessRows}`,
      "create index app_settings_value_idx on app_settings (value_json)",
    ]) {
      await database.execute(statement);
    }

    const report: OpenReport = { remadeTables: [] };
    await runOpenSequence(database, report);

    expect(report.remadeTables).toEqual([]);
    expect(await database.select("select type, name from sqlite_master where type in ('trigger', 'view')")).toEqual([]);
    expect((await readLayout(database)).indexes).toEqual(fresh.indexes);
    expect(await rowCounts(database)).toEqual(before);
    await putSetting(database, "github-settings", { repositories: ["acme/web"] });
    expect(await getSetting(database, "github-settings")).toBe('{"repositories":["acme/web"]}');
  });

  it.each([
    { name: "adds a missing column", table: "github_accounts", drop: true, expectAdded: true },
    { name: "leaves an existing column", table: "github_accounts", drop: false, expectAdded: false },
  ])("migration 0009 $name and is recorded", async ({ drop, expectAdded }) => {
    const database = driver.create();
    await runOpenSequence(database);
    if (drop) await database.execute("alter table github_accounts drop column name");
    await database.execute("delete from schema_migrations where id = '0009-github-account-name'");
    const recording = faultyDatabase(database);

    await runOpenSequence(recording);

    expect(await columnsOf(database, "github_accounts")).toContain("name");
    const added = recording.calls.some((call) => call.query.startsWith("alter table github_accounts add column"));
    expect(added).toBe(expectAdded);
    expect((await readLayout(database)).migrations).toContain("0009-github-account-name");
  });

  it.each([
    {
      name: "pull requests before sizes, merge state and refs",
      older: [
        "drop table pull_requests",
        "create table pull_requests (id text primary key, github_node_id text not null unique, " +
          "repository_id text not null references github_repositories(id) on delete cascade, number integer not null, " +
          "title text not null, body text, url text not null, author_account_id text references github_accounts(id) on delete set null, " +
          "state text not null check (state in ('open', 'closed')), is_draft integer not null default 0 check (is_draft in (0, 1)), " +
          "latest_commit_sha text, github_created_at text, github_updated_at text, raw_payload_json text not null default '{}', " +
          "created_at text not null default current_timestamp, updated_at text not null default current_timestamp, unique (repository_id, number))",
        "create index pull_requests_repository_updated_idx on pull_requests (repository_id, github_updated_at desc)",
        "insert into github_accounts (id, github_node_id, login, account_type) values ('a', 'account:a', 'a', 'user')",
        "insert into github_repositories (id, github_node_id, full_name, name, html_url) values ('r', 'repository:a/b', 'a/b', 'b', 'https://github.com/a/b')",
        "insert into pull_requests (id, github_node_id, repository_id, number, title, url, state) values ('github:a~b:1', 'PR_1', 'r', 1, 'Old', 'u', 'open')",
      ],
      // A database this old has none of the later pull-request indexes either.
      unrecorded: [
        "0004-pull-request-size",
        "0005-pull-request-merge-and-refs",
        "0015-pull-request-update-order",
        "0017-closed-pull-requests-by-update",
      ],
      table: "pull_requests",
      columns:
        "id github_node_id repository_id number title body url author_account_id state is_draft latest_commit_sha " +
        "github_created_at github_updated_at raw_payload_json created_at updated_at additions deletions changed_files " +
        "mergeable_state review_decision status_check_summary_json base_ref head_ref closed_at merged_at",
      row: {
        query: "select title, status_check_summary_json as summary, additions from pull_requests",
        value: { title: "Old", summary: "{}", additions: null },
      },
    },
    {
      name: "review threads before the ledger and diff anchors",
      older: [
        "drop table review_threads",
        "create table review_threads (id text primary key, pull_request_id text not null references pull_requests(id) on delete cascade, " +
          "github_node_id text not null unique, is_resolved integer not null default 0 check (is_resolved in (0, 1)), " +
          "file_path text, line integer, last_activity_at text not null, raw_payload_json text not null default '{}')",
        "create index review_threads_pull_request_activity_idx on review_threads (pull_request_id, last_activity_at desc)",
      ],
      unrecorded: ["0003-review-thread-ledger", "0013-review-thread-diff-anchor"],
      table: "review_threads",
      columns:
        "id pull_request_id github_node_id is_resolved file_path line last_activity_at raw_payload_json " +
        "is_outdated last_actor_login start_line diff_side",
    },
    {
      name: "no chat, AI card, verdict or review-run tables",
      older: [
        "drop table chat_messages",
        "drop table chat_threads",
        "drop table ai_dashboard_cards",
        "drop table ai_turn_verdicts",
        "drop table ai_review_runs",
      ],
      unrecorded: [
        "0006-chat",
        "0007-ai-dashboard-cards",
        "0008-ai-turn-verdicts",
        "0010-ai-review-runs",
        "0011-ai-review-prompt-version",
        "0012-ai-review-diff-fingerprint",
        "0014-single-ai-review-per-pull-request",
      ],
      table: "ai_review_runs",
      columns:
        "pull_request_id reviewer model effort head_sha content_json generated_at prompt_version diff_fingerprint",
    },
  ])("upgrades an older database: $name", async ({ older, unrecorded, table, columns, row }) => {
    const database = driver.create();
    await runOpenSequence(database);
    for (const statement of older) await database.execute(statement);
    for (const id of unrecorded) await database.execute("delete from schema_migrations where id = $1", [id]);

    await runOpenSequence(database);

    expect(await columnsOf(database, table)).toEqual(columns.split(" "));
    const layout = await readLayout(database);
    expect([...layout.migrations].sort()).toEqual(expectedMigrationIds);
    expect([...layout.indexes].sort()).toEqual([...expectedIndexes].sort());
    expect(layout.tables).toHaveLength(31);
    if (row) expect(await database.select(row.query)).toEqual([row.value]);
  });

  it("ignores an added column on a table that does not exist", async () => {
    const database = driver.create();
    const executor = migrationExecutor(database);
    const applied = await runMigrations(executor, [
      {
        id: "9000-missing-table",
        ops: [{ kind: "addColumn", table: "no_such_table", column: "x", definition: "text" }],
      },
    ]);
    expect(applied).toEqual(["9000-missing-table"]);
    expect((await readLayout(database)).tables).not.toContain("no_such_table");
  });

  it("keeps only the latest review run of each pull request", async () => {
    const database = driver.create();
    await runOpenSequence(database);
    await database.execute("drop index ai_review_runs_pull_request_idx");
    const runs: [pr: string, model: string, generatedAt: string][] = [
      // equal times: the row inserted last stays
      ["tie", "model-a", "2024-05-01T12:00:00.000Z"],
      ["tie", "model-b", "2024-05-01T12:00:00.000Z"],
      // plain order
      ["ordered", "model-new", "2024-05-02T09:00:00.000Z"],
      ["ordered", "model-old", "2024-05-01T09:00:00.000Z"],
      // SQLite's own time text against the program's: 13:00 is the later one
      ["mixed", "model-late", "2024-05-01 13:00:00"],
      ["mixed", "model-early", "2024-05-01T12:00:00.000Z"],
      // the same instant in both forms is a tie
      ["same-instant", "model-first", "2024-05-01 12:00:00"],
      ["same-instant", "model-second", "2024-05-01T12:00:00.000Z"],
      ["single", "model-only", "not a time"],
    ];
    for (const [pr, model, generatedAt] of runs) {
      await database.execute(
        "insert into ai_review_runs (pull_request_id, reviewer, model, head_sha, content_json, generated_at) " +
          "values ($1, 'codex', $2, 'abc', '{}', $3)",
        [pr, model, generatedAt],
      );
    }
    await database.execute("delete from schema_migrations where id = '0014-single-ai-review-per-pull-request'");

    await runOpenSequence(database);

    const kept = await database.select<{ pull_request_id: string; model: string }>(
      "select pull_request_id, model from ai_review_runs order by pull_request_id",
    );
    expect(kept).toEqual([
      { pull_request_id: "mixed", model: "model-late" },
      { pull_request_id: "ordered", model: "model-new" },
      { pull_request_id: "same-instant", model: "model-second" },
      { pull_request_id: "single", model: "model-only" },
      { pull_request_id: "tie", model: "model-b" },
    ]);
    expect((await readLayout(database)).indexes).toContain("ai_review_runs_pull_request_idx");
  });
});

/** Calls a clean open of a fresh copy of the fixture makes. */
async function cleanCallCount(build: (database: Database) => Promise<unknown>): Promise<number> {
  const database = createNodeDatabase();
  await build(database);
  const recording = faultyDatabase(database);
  await runOpenSequence(recording);
  database.close();
  return recording.calls.length;
}

describe("an open sequence stopped at any statement", () => {
  it("is finished by the next open without losing a board item", async () => {
    const build = (database: Database) => legacyBoardItemsDatabase(database, legacyColumns, false);
    const calls = await cleanCallCount(build);
    expect(calls).toBeGreaterThan(10);
    for (let stopAt = 1; stopAt <= calls; stopAt += 1) {
      const database = createNodeDatabase();
      const rows = await build(database);
      const interrupted = faultyDatabase(database);
      interrupted.failAt(stopAt);
      await expect(runOpenSequence(interrupted), `stopped at call ${stopAt}`).rejects.toBeDefined();

      await runOpenSequence(database);
      await expectRepairedBoardItems(database, rows);
      database.close();
    }
  });

  it("is finished by the next open with ai_summaries recreated", async () => {
    const build = (database: Database) => legacyAiSummariesDatabase(database, "'ai-dashboard'");
    const calls = await cleanCallCount(build);
    for (let stopAt = 1; stopAt <= calls; stopAt += 1) {
      const database = createNodeDatabase();
      await build(database);
      const before = await rowCounts(database);
      const interrupted = faultyDatabase(database);
      interrupted.failAt(stopAt);
      await expect(runOpenSequence(interrupted), `stopped at call ${stopAt}`).rejects.toBeDefined();

      await runOpenSequence(database);
      expect(await rowCounts(database), `stopped at call ${stopAt}`).toEqual({ ...before, ai_summaries: 0 });
      const [table] = await database.select<{ sql: string }>(
        "select sql from sqlite_master where type = 'table' and name = 'ai_summaries'",
      );
      expect(table?.sql, `stopped at call ${stopAt}`).toContain("'pr-brief'");
      expect((await readLayout(database)).migrations).toHaveLength(expectedMigrationIds.length);
      database.close();
    }
  });

  it("is finished by the next open with app_settings a table again", async () => {
    const build = async (database: Database) => {
      await runOpenSequence(database);
      await database.execute("drop table app_settings");
      await database.execute(`create view app_settings as ${endlessRows}`);
    };
    const calls = await cleanCallCount(build);
    for (let stopAt = 1; stopAt <= calls; stopAt += 1) {
      const database = createNodeDatabase();
      await build(database);
      const interrupted = faultyDatabase(database);
      interrupted.failAt(stopAt);
      await expect(runOpenSequence(interrupted), `stopped at call ${stopAt}`).rejects.toBeDefined();

      await runOpenSequence(database);
      expect((await readLayout(database)).tables, `stopped at call ${stopAt}`).toContain("app_settings");
      expect((await readLayout(database)).migrations).toEqual(expectedMigrationIds);
      expect(await rowCount(database, "app_settings")).toBe(0);
      database.close();
    }
    // Every stop is followed by a whole run of the migrations.
  }, 120_000);

  it("records a migration only after all its ops ran", async () => {
    const database = createNodeDatabase();
    const executor = migrationExecutor(faultyDatabase(database));
    const migration = {
      id: "9001-two-steps",
      ops: [
        { kind: "exec", sql: "create table if not exists step_one (id text)" },
        { kind: "exec", sql: "insert into no_such_table values (1)" },
      ] as const,
    };
    await expect(runMigrations(executor, [migration])).rejects.toMatch(/no such table/);
    expect((await readLayout(database)).tables).toEqual(["schema_migrations", "step_one"]);
    expect(await rowCount(database, "schema_migrations")).toBe(0);
  });
});

describe("two open sequences on one connection", () => {
  // A page reloaded while its open sequence runs: the host still runs the old
  // page's statements on the shared connection while the new page opens.
  /** Resolves once `database` has taken `count` calls; every call passes through. */
  function countingDatabase(database: Database, count: number): { database: Database; reached: Promise<void> } {
    let calls = 0;
    let reach!: () => void;
    const reached = new Promise<void>((resolve) => (reach = resolve));
    const tick = () => {
      calls += 1;
      if (calls === count) reach();
    };
    return {
      reached,
      database: {
        execute: (query, values) => (tick(), database.execute(query, values)),
        select: (query, values) => (tick(), database.select(query, values)),
        batch: (statements) => (tick(), database.batch(statements)),
      },
    };
  }

  const fixtures: readonly [string, (database: Database) => Promise<unknown>][] = [
    ["a new database", async () => undefined],
    [
      "a database missing its later migrations",
      async (database) => {
        await runOpenSequence(database);
        await database.execute("delete from schema_migrations where id >= '0009'");
        await database.execute("drop index ai_review_runs_pull_request_idx");
        // Columns both runs then find missing and add.
        await database.execute("alter table github_accounts drop column name");
        await database.execute("alter table ai_review_runs drop column diff_fingerprint");
      },
    ],
  ];

  it.each(fixtures)("both finish on %s, whenever the second starts", async (_name, build) => {
    const calls = await cleanCallCount(build);
    for (let startAt = 1; startAt <= calls; startAt += 1) {
      const database = createNodeDatabase();
      await build(database);
      const first = countingDatabase(database, startAt);
      const firstOpen = runOpenSequence(first.database);
      await first.reached;
      const results = await Promise.allSettled([firstOpen, runOpenSequence(database)]);
      expect(
        results.map((result) => (result.status === "rejected" ? String(result.reason) : "opened")),
        `second started after call ${startAt}`,
      ).toEqual(["opened", "opened"]);
      const layout = await readLayout(database);
      expect(layout.migrations, `second started after call ${startAt}`).toEqual(expectedMigrationIds);
      expect([...layout.indexes].sort()).toEqual([...expectedIndexes].sort());
      database.close();
    }
  });
});
