// A checker for the small JSON Schema subset the result schemas use (objects
// with required keys and no others, arrays with bounds, texts with an optional
// enum). The schemas are constants of this program, so anything outside that
// subset is a programming error, not an answer to repair.

export type JsonSchema = { readonly [key: string]: unknown };

function fail(path: string, message: string): never {
  throw new Error(`The model response does not match its schema at ${path || "the root"}: ${message}.`);
}

/** True when the value satisfies the schema. */
export function matchesSchema(schema: JsonSchema, value: unknown): boolean {
  try {
    assertMatchesSchema(schema, value);
    return true;
  } catch {
    return false;
  }
}

/** Fails with a sentence naming the first place where the value leaves the schema. */
export function assertMatchesSchema(schema: JsonSchema, value: unknown, path = ""): void {
  switch (schema.type) {
    case "object": {
      if (typeof value !== "object" || value === null || Array.isArray(value)) fail(path, "expected an object");
      const record = value as Record<string, unknown>;
      const properties = (schema.properties ?? {}) as Record<string, JsonSchema>;
      for (const key of (schema.required ?? []) as string[]) {
        if (!Object.hasOwn(record, key)) fail(path, `missing ${key}`);
      }
      for (const [key, member] of Object.entries(record)) {
        const memberSchema = properties[key];
        if (!memberSchema) {
          if (schema.additionalProperties === false) fail(path, `unexpected ${key}`);
          continue;
        }
        assertMatchesSchema(memberSchema, member, path ? `${path}.${key}` : key);
      }
      return;
    }
    case "array": {
      if (!Array.isArray(value)) fail(path, "expected a list");
      if (typeof schema.minItems === "number" && value.length < schema.minItems) fail(path, "too few items");
      if (typeof schema.maxItems === "number" && value.length > schema.maxItems) fail(path, "too many items");
      value.forEach((item, index) => assertMatchesSchema(schema.items as JsonSchema, item, `${path}[${index}]`));
      return;
    }
    case "string": {
      if (typeof value !== "string") fail(path, "expected a text");
      if (Array.isArray(schema.enum) && !schema.enum.includes(value)) fail(path, "not one of the allowed values");
      return;
    }
    default:
      throw new Error(`Unsupported schema type at ${path || "the root"}.`);
  }
}
