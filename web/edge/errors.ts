// Page errors nobody handled go to the host log at level Error; the page goes on.
import { pageHost } from "./shell";

const errorLevel = 5;

export type ForwardedErrorLabel = "renderer error" | "unhandled promise rejection";

function isErrorObject(value: unknown): value is Error {
  return value instanceof Error || Object.prototype.toString.call(value) === "[object Error]";
}

export function describeError(value: unknown): string {
  if (isErrorObject(value)) {
    return [value.name, value.message, value.stack]
      .filter((part): part is string => typeof part === "string" && part.trim() !== "")
      .join("\n");
  }
  if (typeof value === "string") return value;
  if (value === null) return "null";
  if (value === undefined) return "undefined";
  return Object.prototype.toString.call(value);
}

// The frame that called forwardPageError, as the log's target shows it.
function callerLocation(): string | undefined {
  const frames = (new Error().stack ?? "")
    .split("\n")
    .filter((line) => line.trim() !== "" && !/^\w*Error\b/.test(line));
  // frames[0] is this function, frames[1] forwardPageError.
  const caller = frames[2]?.trim();
  return caller ? /((?:[a-z][a-z0-9+.-]*:\/\/)?[^\s()@]+:\d+:\d+)\)?$/i.exec(caller)?.[1] : undefined;
}

export function forwardPageError(label: ForwardedErrorLabel, value: unknown): void {
  try {
    const location = callerLocation();
    const message = `${label}: ${describeError(value)}`;
    void pageHost
      .call("log:write", {
        level: errorLevel,
        message,
        target: location ? `webview:${location}` : "webview",
      })
      .catch(() => undefined);
  } catch {
    // Forwarding must never raise an error of its own.
  }
}

const installed = new WeakSet<Window>();

export function installErrorForwarding(
  target: Window | undefined = typeof window === "undefined" ? undefined : window,
): void {
  if (!target || installed.has(target)) return;
  installed.add(target);
  target.addEventListener("error", (event: ErrorEvent) => {
    forwardPageError("renderer error", event.error ?? event.message);
  });
  target.addEventListener("unhandledrejection", (event: PromiseRejectionEvent) => {
    forwardPageError("unhandled promise rejection", event.reason);
  });
}

/**
 * The sentence a failure shows: the message it carries, or `fallback` when it
 * carries none (an empty one, a value that is no failure). The port always
 * rejects with an Error, so a plain text thrown is no failure of its.
 */
export function failureSentence(error: unknown, fallback: string): string {
  const message = isErrorObject(error) || isObject(error) ? (error as { message?: unknown }).message : undefined;
  if (typeof message === "string" && message.trim() !== "") return message;
  return fallback;
}

function isObject(value: unknown): value is object {
  return typeof value === "object" && value !== null;
}
