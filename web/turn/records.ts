/**
 * A copy without the keys whose value is undefined, so records survive JSON
 * unchanged. Copies rather than deletes: deleting keys slows every later use
 * of the object.
 */
export function withoutUndefined<T extends object>(record: T): T {
  const copy = {} as T;
  for (const key in record) {
    if (record[key] !== undefined) copy[key] = record[key];
  }
  return copy;
}
