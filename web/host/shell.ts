// The page's side of the desktop shell: host calls, the desktop check and host
// events. The shell injects its bridge as window.__KESTROVA_SHELL__ before any
// page script runs; outside the shell (a plain browser in development) it is
// absent and every host-only feature is skipped by its caller.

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

export function isDesktopShell(): boolean {
  return bridge() !== undefined;
}

/** The host runs in automation mode: test-only facilities may be offered. */
export function isAutomation(): boolean {
  return bridge()?.automation === true;
}

export const notInDesktopShellText = "This needs the Kestrova desktop app.";

/**
 * Sends a host command or a plugin operation. Host commands fail with a plain
 * text, which is what the returned promise rejects with.
 */
export async function invokeHost<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const shell = bridge();
  if (!shell) throw notInDesktopShellText;
  const started = performance.now();
  try {
    return (await shell.invoke(name, args)) as T;
  } finally {
    const tally = tallies.get(name) ?? { calls: 0, totalMs: 0 };
    tally.calls += 1;
    tally.totalMs += performance.now() - started;
    tallies.set(name, tally);
  }
}

export interface HostCallTally {
  calls: number;
  /** The calls' summed time from sending to the answer, in milliseconds. */
  totalMs: number;
}

const tallies = new Map<string, HostCallTally>();

/** The host calls made so far, by name, for measurements; `reset` starts the count again. */
export function hostCallTallies(reset = false): Record<string, HostCallTally> {
  const taken = Object.fromEntries([...tallies].map(([name, tally]) => [name, { ...tally }]));
  if (reset) tallies.clear();
  return taken;
}

export type HostInvoke = (name: string, args: Record<string, unknown>) => Promise<unknown>;

/**
 * The data layer's one way to the host: rejects with an Error carrying the
 * host's own sentence, and with a schema answers the checked value.
 */
/** What a host call needs of an answer's schema: a zod schema's `safeParse`. */
export interface AnswerSchema<T> {
  safeParse(value: unknown): { success: true; data: T } | { success: false };
}

export interface HostCall {
  (name: string, args?: Record<string, unknown>): Promise<unknown>;
  <T>(name: string, args: Record<string, unknown>, answer: AnswerSchema<T>): Promise<T>;
}

// The host fails with a plain text; the views show an error's message.
function hostFailure(reason: unknown): Error {
  if (reason instanceof Error) return reason;
  return new Error(typeof reason === "string" && reason !== "" ? reason : "The host call failed.");
}

export function createHostCall(invoke: HostInvoke = invokeHost): HostCall {
  return async <T>(name: string, args: Record<string, unknown> = {}, answer?: AnswerSchema<T>) => {
    let value: unknown;
    try {
      value = await invoke(name, args);
    } catch (reason) {
      throw hostFailure(reason);
    }
    if (!answer) return value;
    const checked = answer.safeParse(value);
    if (!checked.success) throw new Error(`The host gave an unexpected answer to ${name}.`);
    return checked.data;
  };
}

export const hostCall: HostCall = createHostCall();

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
  const id = await hostCall("event:listen", { event }, listenerId);
  shell.addEventHandler(id, () => handler());
  let removed = false;
  return async () => {
    if (removed) return;
    removed = true;
    shell.removeEventHandler(id);
    await hostCall("event:unlisten", { event, id });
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
