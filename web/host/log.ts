// Warnings of the page's own go to the host log (and the console) without ever failing.
import { pageHost } from "./shell";

const warnLevel = 4;

export function logWarning(message: string, error?: unknown): void {
  const detail = error === undefined ? "" : `: ${error instanceof Error ? error.message : String(error)}`;
  console.warn(message + detail);
  if (!pageHost.available()) return;
  try {
    void pageHost.call("log:write", { level: warnLevel, message: message + detail }).catch(() => undefined);
  } catch {
    // Logging never fails its caller.
  }
}
