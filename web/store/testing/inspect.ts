// Reads back what a database holds, for tests of the layout and of repairs.

import type { Database } from "../database";

export interface Layout {
  /** Table names in creation order. */
  readonly tables: string[];
  /** Index names in creation order, without the engine's automatic ones. */
  readonly indexes: string[];
  /** Recorded migration ids in the order they were applied. */
  readonly migrations: string[];
  readonly foreignKeysOn: boolean;
}

export async function readLayout(database: Database): Promise<Layout> {
  const names = (type: string) =>
    database
      .select<{ name: string }>(
        `select name from sqlite_master where type = '${type}' and name not like 'sqlite_%' and sql is not null order by rowid`,
      )
      .then((rows) => rows.map((row) => row.name));
  const tables = await names("table");
  const indexes = await names("index");
  const migrations = tables.includes("schema_migrations")
    ? (await database.select<{ id: string }>("select id from schema_migrations order by rowid")).map((row) => row.id)
    : [];
  const [foreignKeys] = await database.select<{ foreign_keys: number }>("pragma foreign_keys");
  return { tables, indexes, migrations, foreignKeysOn: foreignKeys?.foreign_keys === 1 };
}

export async function columnsOf(database: Database, table: string): Promise<string[]> {
  return (await database.select<{ name: string }>(`pragma table_info(${table})`)).map((row) => row.name);
}

export async function rowCount(database: Database, table: string): Promise<number> {
  const [row] = await database.select<{ n: number }>(`select count(*) as n from ${table}`);
  return row?.n ?? 0;
}

/** Every table's row count, keyed by table name. */
export async function rowCounts(database: Database): Promise<Record<string, number>> {
  const counts: Record<string, number> = {};
  for (const table of (await readLayout(database)).tables) counts[table] = await rowCount(database, table);
  return counts;
}
