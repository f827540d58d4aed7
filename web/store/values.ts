// How the data layer writes a failure down.
import { failureSentence } from "../edge/errors";

/** A failure as logs and run rows keep it: its sentence, or else the value written out. */
export function errorText(error: unknown): string {
  return failureSentence(error, String(error));
}
