// One info record in the host log once the page has painted its first content:
// the paint's time after the navigation start and its wall-clock time, so a
// benchmark can time a normal launch (no automation) from the process's exec.
import { type HostPort, pageHost } from "./shell";

const infoLevel = 3;

function paintRecordText(paintMs: number, timeOrigin: number): string {
  return `first contentful paint ${paintMs.toFixed(1)} ms after navigation start, at ${(timeOrigin + paintMs).toFixed(1)} ms since the epoch`;
}

export function recordFirstContentfulPaint(
  timing: Pick<Performance, "getEntriesByName" | "timeOrigin"> | undefined = globalThis.performance,
  host: HostPort = pageHost,
): void {
  const paint = timing?.getEntriesByName("first-contentful-paint")[0];
  if (!paint || !host.available()) return;
  try {
    void host
      .call("log:write", { level: infoLevel, message: paintRecordText(paint.startTime, timing.timeOrigin) })
      .catch(() => undefined);
  } catch {
    // Logging never fails its caller.
  }
}
