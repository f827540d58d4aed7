// Opening the local database: load it through the host's SQL plugin, switch to
// the write-ahead journal, repair the two older layouts, run the migrations.
// Every step is safe to repeat, and each repair is ordered so that a stop at
// any statement is finished by the next open.

import type { HostPort } from "../edge/shell";
import type { Database } from "./database";
import { loadHostDatabase } from "./host-database";
import { migrationExecutor, runMigrations, tableColumns, tableExists, type MigrationExecutor } from "./migrations";
import { baseSchemaSql, createBoardItemsSql, createSchemaMigrationsSql, databaseName, migrationList } from "./schema";

const legacyBoardItemColumns = [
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
];

const boardItemColumns = "id, board_id, pull_request_id, last_seen_at, notes, created_at, updated_at, archived_at";

/** Rebuilds a board_items table of the layout where items belonged to board columns. */
async function repairLegacyBoardItems(executor: MigrationExecutor): Promise<void> {
  let columns = await tableColumns(executor, "board_items");
  if (columns.length === 0 && (await tableExists(executor, "board_items_migrated"))) {
    // An earlier rebuild stopped after dropping the old table. The copy is one
    // statement and came before the drop, so the new table holds every row.
    await executor.exec("alter table board_items_migrated rename to board_items");
    columns = await tableColumns(executor, "board_items");
  }
  if (columns.some((column) => legacyBoardItemColumns.includes(column))) {
    if (!columns.includes("notes")) await executor.exec("alter table board_items add column notes text");
    await executor.exec("drop index if exists board_items_column_sort_idx");
    await executor.exec("drop index if exists board_items_board_pinned_idx");
    await executor.exec("drop table if exists board_items_migrated");
    await executor.exec(createBoardItemsSql("board_items_migrated"));
    await executor.exec(
      `insert into board_items_migrated (${boardItemColumns}) select ${boardItemColumns} from board_items`,
    );
    await executor.exec("drop table board_items");
    await executor.exec("alter table board_items_migrated rename to board_items");
  }
  await executor.exec("drop table if exists board_columns");
}

/** Drops an ai_summaries table whose kind check predates 'pr-brief' and has the base schema run again. */
async function repairLegacyAiSummaries(executor: MigrationExecutor): Promise<void> {
  const rows = await executor.query<{ sql: string | null }>(
    "select sql from sqlite_master where type = 'table' and name = 'ai_summaries'",
  );
  const stored = rows[0];
  if (!stored || (stored.sql ?? "").includes("'pr-brief'")) return;
  // Un-record the base schema before dropping: a stop after the drop then
  // still finds the base schema to run, which recreates the table.
  await executor.exec(createSchemaMigrationsSql);
  await executor.exec("delete from schema_migrations where id = '0001-base-schema'");
  await executor.exec("drop table ai_summaries");
}

/** Every table of the app's layout: the base schema's and the migrations' record. */
const appTables = [
  ...[...baseSchemaSql.matchAll(/create table if not exists (\w+)/g)].map((match) => match[1] as string),
  "schema_migrations",
];

/** Every index of the app's layout: the base schema's and the migrations'. */
const appIndexes = new Set(
  [
    baseSchemaSql,
    ...migrationList.flatMap((migration) => migration.ops.map((op) => (op.kind === "exec" ? op.sql : ""))),
  ]
    .flatMap((sql) => [...sql.matchAll(/create (?:unique )?index if not exists (\w+)/g)])
    .map((match) => match[1] as string),
);

/** A name as an SQL identifier, whatever it holds. */
function quoteSqlIdentifier(name: string): string {
  return `"${name.replaceAll('"', '""')}"`;
}

/** What the open sequence repaired at this start, for the sentence that tells the user. */
export interface OpenReport {
  /** The app's tables that something had replaced and that were made anew, empty. */
  remadeTables: string[];
}

/**
 * Drops every trigger, view and index that is not the app's own: the app
 * makes no triggers or views, and names every index it makes. Something else
 * put them there, and a trigger or a view may never end, which stops the
 * app's own statements at the plugin's time limit on every start. A view in
 * place of one of the app's tables has every migration run again (each is
 * safe to repeat), which makes the table anew with all that later migrations
 * add to it.
 */
async function dropForeignSchemaObjects(executor: MigrationExecutor, report?: OpenReport): Promise<void> {
  const objects = await executor.query<{ type: string; name: string }>(
    "select type, name from sqlite_master where type in ('trigger', 'view', 'index') and sql is not null",
  );
  // Triggers first: one could fire on the repairs' own statements.
  for (const { name } of objects.filter((object) => object.type === "trigger")) {
    await executor.exec(`drop trigger if exists ${quoteSqlIdentifier(name)}`);
  }
  for (const { name } of objects.filter((object) => object.type === "index" && !appIndexes.has(object.name))) {
    await executor.exec(`drop index if exists ${quoteSqlIdentifier(name)}`);
  }
  const views = objects.filter((object) => object.type === "view").map((object) => object.name);
  const replaced = views.filter((name) => appTables.includes(name));
  if (replaced.length > 0) {
    if (replaced.includes("schema_migrations")) await executor.exec("drop view schema_migrations");
    // The records go before the views: a stop after any drop still finds the migrations to run.
    await executor.exec(createSchemaMigrationsSql);
    await executor.exec("delete from schema_migrations");
  }
  // A view named schema_migrations was dropped above, and a table stands in its place now.
  for (const name of views.filter((view) => view !== "schema_migrations")) {
    await executor.exec(`drop view if exists ${quoteSqlIdentifier(name)}`);
  }
  report?.remadeTables.push(...replaced);
}

export const newerStoreText =
  "This database was written by a newer version of Kestrova, so this version leaves it unchanged: start that newer Kestrova to use it.";
/** The name of the refusal's error, which the frame reads without loading the data layer. */
export const newerStoreErrorName = "NewerStoreError";

/** Refuses a store that records a migration this build does not know, before anything in it changes. */
async function refuseNewerStore(executor: MigrationExecutor): Promise<void> {
  if (!(await tableExists(executor, "schema_migrations"))) return;
  const known = new Set(migrationList.map((migration) => migration.id));
  const recorded = await executor.query<{ id: string }>("select id from schema_migrations");
  if (recorded.some((row) => !known.has(row.id))) {
    const refusal = new Error(newerStoreText);
    refusal.name = newerStoreErrorName;
    throw refusal;
  }
}

/** Everything after the load: answers the same handle, ready for use. */
export async function runOpenSequence(database: Database, report?: OpenReport): Promise<Database> {
  const executor = migrationExecutor(database);
  await refuseNewerStore(executor);
  await database.execute("pragma journal_mode = wal");
  await dropForeignSchemaObjects(executor, report);
  await repairLegacyBoardItems(executor);
  await repairLegacyAiSummaries(executor);
  await runMigrations(executor);
  return database;
}

export async function openHostDatabase(host: HostPort, report?: OpenReport): Promise<Database> {
  return runOpenSequence(await loadHostDatabase(databaseName, host.call), report);
}
