// The two checks every floor makes on values from outside: a stored text,
// a host answer, a model's or a service's JSON body.

/** A plain object (not null, not an array), whose members may be read by name. */
export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** The value a JSON text holds; undefined for anything that is not a text or does not parse. */
export function parseJson(text: unknown): unknown {
  if (typeof text !== "string") return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}
