// Two checks every layer of the data layer needs on values from outside.
import { failureSentence } from "../edge/errors";

/** A plain object (not null, not an array), whose members may be read by name. */
export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** A failure as logs and run rows keep it: its sentence, or else the value written out. */
export function errorText(error: unknown): string {
  return failureSentence(error, String(error));
}
