// Two checks every layer of the data layer needs on values from outside.

/** A plain object (not null, not an array), whose members may be read by name. */
export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** The sentence of a failure: an error's message, any other value as text. */
export function errorText(error: unknown): string {
  const message = isRecord(error) || error instanceof Error ? (error as { message?: unknown }).message : undefined;
  return typeof message === "string" ? message : String(error);
}
