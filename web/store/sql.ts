// Small helpers for SQL text that the data layer writes itself.

/**
 * Cuts a text of statements at every semicolon, trims each piece and drops
 * empty ones. The cut is blind to quotes and comments, so it is only for texts
 * written with no semicolon inside a statement or comment (the base schema).
 */
export function splitSqlStatements(text: string): string[] {
  return text
    .split(";")
    .map((piece) => piece.trim())
    .filter((piece) => piece.length > 0);
}

/** The text as an SQL string literal, for the few places a value cannot be bound. */
export function quoteSqlText(text: string): string {
  return `'${text.replaceAll("'", "''")}'`;
}

/**
 * An SQL expression reading `path` from the JSON text in `column`, or null when
 * the stored text is not valid JSON. A bare json_extract on one malformed row
 * fails the whole select, so every read of stored JSON goes through this.
 * `column` and `path` are the program's own text, never outside input.
 */
export function jsonExtractSql(column: string, path: string): string {
  return `(case when json_valid(${column}) then json_extract(${column}, ${quoteSqlText(path)}) end)`;
}
