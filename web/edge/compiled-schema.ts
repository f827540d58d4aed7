// A zod schema turned once into plain closures that check and copy a value as
// its safeParse does. The page's policy allows no eval, so zod takes its
// general path, which costs a sync more than any other check it makes; the
// answers read on every request (GraphQL nodes, host answers) go through this
// instead. The kinds JSON answers need are compiled; any other part of a
// schema is handed to zod's own safeParse.

import type { z } from "zod";
import type { AnswerSchema } from "./shell";
import { isRecord } from "./values";

const failed: unique symbol = Symbol("failed");
type Check = (value: unknown) => unknown;

interface SchemaDefinition {
  readonly type: string;
  readonly shape?: Record<string, z.ZodType>;
  readonly catchall?: z.ZodType;
  readonly innerType?: z.ZodType;
  readonly element?: z.ZodType;
  readonly options?: readonly z.ZodType[];
  readonly keyType?: z.ZodType;
  readonly valueType?: z.ZodType;
  readonly checks?: readonly {
    readonly _zod: { readonly def: { readonly check?: string; readonly format?: string } };
  }[];
}

function definitionOf(schema: z.ZodType): SchemaDefinition {
  return (schema as unknown as { _zod: { def: SchemaDefinition } })._zod.def;
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  if (!isRecord(value)) return false;
  const prototype = Object.getPrototypeOf(value) as unknown;
  return prototype === Object.prototype || prototype === null;
}

function byZod(schema: z.ZodType): Check {
  return (value) => {
    const result = schema.safeParse(value);
    return result.success ? result.data : failed;
  };
}

// An own "__proto__" key of a parsed answer is dropped, as zod drops it:
// assigning it to the copy would replace the copy's prototype.
const prototypeKey = "__proto__";

function compileObject(definition: SchemaDefinition): Check {
  const shape = Object.entries(definition.shape ?? {});
  const known = new Set(shape.map(([key]) => key));
  const entries = shape.filter(([key]) => key !== prototypeKey).map(([key, schema]) => [key, compile(schema)] as const);
  const catchall = definition.catchall;
  const rest = catchall ? compile(catchall) : undefined;
  return (value) => {
    if (!isRecord(value)) return failed;
    const out: Record<string, unknown> = {};
    // As zod: a key the value lacks stays absent, one it holds as undefined stays.
    const take = (key: string, check: Check): boolean => {
      const result = check(value[key]);
      if (result === failed) return false;
      if (result !== undefined || key in value) out[key] = result;
      return true;
    };
    for (const [key, check] of entries) if (!take(key, check)) return failed;
    if (rest) {
      for (const key of Object.keys(value)) {
        if (!known.has(key) && key !== prototypeKey && !take(key, rest)) return failed;
      }
    }
    return out;
  };
}

function compile(schema: z.ZodType): Check {
  const definition = definitionOf(schema);
  const checks = definition.checks ?? [];
  switch (definition.type) {
    case "string":
      if (checks.length > 0) break;
      return (value) => (typeof value === "string" ? value : failed);
    case "boolean":
      return (value) => (typeof value === "boolean" ? value : failed);
    case "number": {
      const formats = checks.map((check) => check._zod.def);
      if (formats.length === 0)
        return (value) => (typeof value === "number" && Number.isFinite(value) ? value : failed);
      if (formats.length === 1 && formats[0]?.check === "number_format" && formats[0].format === "safeint") {
        return (value) => (typeof value === "number" && Number.isSafeInteger(value) ? value : failed);
      }
      break;
    }
    case "unknown":
      return (value) => value;
    case "optional": {
      const inner = compile(definition.innerType as z.ZodType);
      return (value) => (value === undefined ? undefined : inner(value));
    }
    case "nullable": {
      const inner = compile(definition.innerType as z.ZodType);
      return (value) => (value === null ? null : inner(value));
    }
    case "array": {
      if (checks.length > 0) break;
      const element = compile(definition.element as z.ZodType);
      return (value) => {
        if (!Array.isArray(value)) return failed;
        const out = new Array<unknown>(value.length);
        for (let index = 0; index < value.length; index += 1) {
          const result = element(value[index]);
          if (result === failed) return failed;
          out[index] = result;
        }
        return out;
      };
    }
    case "object":
      if (checks.length > 0) break;
      return compileObject(definition);
    case "record": {
      const key = definitionOf(definition.keyType as z.ZodType);
      if (checks.length > 0 || key.type !== "string" || (key.checks ?? []).length > 0) break;
      const element = compile(definition.valueType as z.ZodType);
      return (value) => {
        if (!isPlainObject(value)) return failed;
        const out: Record<string, unknown> = {};
        for (const key of Object.keys(value)) {
          if (key === prototypeKey) continue;
          const result = element(value[key]);
          if (result === failed) return failed;
          out[key] = result;
        }
        return out;
      };
    }
    case "union": {
      const options = (definition.options ?? []).map(compile);
      return (value) => {
        for (const option of options) {
          const result = option(value);
          if (result !== failed) return result;
        }
        return failed;
      };
    }
  }
  return byZod(schema);
}

/** The schema's safeParse as closures: the same verdict and the same copy, without the issues. */
export function compileSchema<Schema extends z.ZodType>(schema: Schema): AnswerSchema<z.infer<Schema>> {
  let check: Check | undefined;
  return {
    safeParse(value) {
      // Compiled on first use: the schema's module may load before anything is checked.
      check ??= compile(schema);
      const result = check(value);
      return result === failed ? { success: false } : { success: true, data: result as z.infer<Schema> };
    },
  };
}
