// The migration runner: applies, in order, every migration whose id is not yet
// recorded in schema_migrations. No transactions: each op is written so that
// running it again changes nothing, and a migration's id is recorded only
// after all its ops ran, so an interrupted migration runs again in full.
// Two runs may share one connection (a page reloaded while it opened, whose
// statements the host still runs): an id or a column the other run wrote
// first counts as done here.

import type { Database } from "./database";
import { createSchemaMigrationsSql, migrationList, type Migration, type MigrationOp } from "./schema";
import { quoteSqlText } from "./sql";

export interface MigrationExecutor {
  exec(statement: string): Promise<void>;
  query<Row = Record<string, unknown>>(statement: string): Promise<Row[]>;
}

export function migrationExecutor(database: Database): MigrationExecutor {
  return {
    async exec(statement) {
      await database.execute(statement);
    },
    query: (statement) => database.select(statement),
  };
}

export async function tableExists(executor: MigrationExecutor, table: string): Promise<boolean> {
  const rows = await executor.query(
    `select name from sqlite_master where type = 'table' and name = ${quoteSqlText(table)}`,
  );
  return rows.length > 0;
}

/** Column names of a table, none when it does not exist. `table` is the program's own name. */
export async function tableColumns(executor: MigrationExecutor, table: string): Promise<string[]> {
  const rows = await executor.query<{ name: string }>(`pragma table_info(${table})`);
  return rows.map((row) => row.name);
}

async function applyMigrationOp(executor: MigrationExecutor, op: MigrationOp): Promise<void> {
  if (op.kind === "exec") {
    await executor.exec(op.sql);
    return;
  }
  if (!(await tableExists(executor, op.table))) return;
  if ((await tableColumns(executor, op.table)).includes(op.column)) return;
  try {
    await executor.exec(`alter table ${op.table} add column ${op.column} ${op.definition}`);
  } catch (error) {
    if (!(await tableColumns(executor, op.table)).includes(op.column)) throw error;
  }
}

/** Runs the missing migrations; answers the ids applied by this call. */
export async function runMigrations(
  executor: MigrationExecutor,
  migrations: readonly Migration[] = migrationList,
): Promise<string[]> {
  await executor.exec(createSchemaMigrationsSql);
  const recorded = new Set(
    (await executor.query<{ id: string }>("select id from schema_migrations")).map((row) => row.id),
  );
  const applied: string[] = [];
  for (const migration of migrations) {
    if (recorded.has(migration.id)) continue;
    for (const op of migration.ops) await applyMigrationOp(executor, op);
    await executor.exec(`insert or ignore into schema_migrations (id) values (${quoteSqlText(migration.id)})`);
    applied.push(migration.id);
  }
  return applied;
}
