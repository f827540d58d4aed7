// The page's side of the desktop shell: the host port and host events. The
// shell injects its bridge as window.__KESTROVA_SHELL__ before any page script
// runs; outside the shell (a plain browser in development) it is absent, the
// port says it is not available and every call fails with the same sentence.

export interface ShellBridge {
  /** True only when the host runs in automation mode (end-to-end tests). */
  readonly automation?: boolean;
  /** Resolves with the answer's JSON value; rejects with the host's plain error text. */
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
  /** Handlers for host events, keyed by the listener id the host handed out. */
  addEventHandler(id: number, handler: (event: string) => void): void;
  removeEventHandler(id: number): void;
}

declare global {
  interface Window {
    __KESTROVA_SHELL__?: ShellBridge;
  }
}

function bridge(): ShellBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__KESTROVA_SHELL__;
}

/** The host runs in automation mode: test-only facilities may be offered. */
export function isAutomation(): boolean {
  return bridge()?.automation === true;
}

export const notInDesktopShellText = "This needs the Kestrova desktop app.";

export type HostInvoke = (name: string, args: Record<string, unknown>) => Promise<unknown>;

/** What a host call needs of an answer's schema: a zod schema's `safeParse`. */
export interface AnswerSchema<T> {
  safeParse(value: unknown): { success: true; data: T } | { success: false };
}

export interface HostCall {
  (name: string, args?: Record<string, unknown>): Promise<unknown>;
  <T>(name: string, args: Record<string, unknown>, answer: AnswerSchema<T>): Promise<T>;
}

/**
 * The page's one way to the host. `call` sends a host command or a plugin
 * operation and always rejects with an Error carrying the host's own sentence
 * (outside the shell: `notInDesktopShellText`); with a schema it answers the
 * checked value. `available` says whether there is a host to call.
 */
export interface HostPort {
  readonly call: HostCall;
  available(): boolean;
}

/** Told of every answered or failed call: its name and the time from sending to the answer. */
export type HostCallWatcher = (name: string, ms: number) => void;

// The bridge fails with a plain text; the port's callers meet an Error.
function hostFailure(reason: unknown): Error {
  if (reason instanceof Error) return reason;
  return new Error(typeof reason === "string" && reason !== "" ? reason : "The host call failed.");
}

/** A port over `connect`, asked at every call for the bridge (undefined: no host). */
export function createHostPort(
  connect: () => Pick<ShellBridge, "invoke"> | undefined,
  watch?: HostCallWatcher,
): HostPort {
  const call = async <T>(name: string, args: Record<string, unknown> = {}, answer?: AnswerSchema<T>) => {
    const shell = connect();
    if (!shell) throw new Error(notInDesktopShellText);
    const started = performance.now();
    let value: unknown;
    try {
      value = await shell.invoke(name, args);
    } catch (reason) {
      throw hostFailure(reason);
    } finally {
      watch?.(name, performance.now() - started);
    }
    if (!answer) return value;
    const checked = answer.safeParse(value);
    if (!checked.success) throw new Error(`The host gave an unexpected answer to ${name}.`);
    return checked.data;
  };
  return { call, available: () => connect() !== undefined };
}

let pageWatcher: HostCallWatcher | undefined;

/** The automation hooks count the page's host calls for the benchmarks; nothing else watches. */
export function watchPageHostCalls(watcher: HostCallWatcher | undefined): void {
  pageWatcher = watcher;
}

/** The page's port, over the shell's bridge. */
export const pageHost: HostPort = createHostPort(bridge, (name, ms) => pageWatcher?.(name, ms));

// Checked by hand: the page listens to host events before the schema validator has loaded.
const listenerId: AnswerSchema<number> = {
  safeParse: (value) => (Number.isInteger(value) ? { success: true, data: value as number } : { success: false }),
};

export type HostEventName = "background-sync-tick" | "tray-sync-now" | "tray-open-settings" | (string & {});

/**
 * Listens for one host event. Resolves with the function that stops listening.
 */
export async function listenHostEvent(event: HostEventName, handler: () => void): Promise<() => Promise<void>> {
  const shell = bridge();
  if (!shell) throw new Error(notInDesktopShellText);
  const id = await pageHost.call("event:listen", { event }, listenerId);
  shell.addEventHandler(id, () => handler());
  let removed = false;
  return async () => {
    if (removed) return;
    removed = true;
    shell.removeEventHandler(id);
    await pageHost.call("event:unlisten", { event, id });
  };
}

/**
 * Subscribes and returns a synchronous cleanup. A cleanup called before the
 * subscription has completed still removes it once it does.
 */
export function subscribeHostEvent(event: HostEventName, handler: () => void): () => void {
  let cancelled = false;
  let stop: (() => Promise<void>) | undefined;
  const pending = listenHostEvent(event, () => {
    if (!cancelled) handler();
  }).then(
    (unlisten) => {
      stop = unlisten;
      if (cancelled) void unlisten().catch(() => undefined);
    },
    (error: unknown) => {
      console.warn(`could not listen for host event ${event}:`, error);
    },
  );
  void pending;
  return () => {
    if (cancelled) return;
    cancelled = true;
    if (stop) void stop().catch(() => undefined);
  };
}
