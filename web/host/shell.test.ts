import { afterEach, describe, expect, it } from "vitest";
import { z } from "zod";
import {
  createHostPort,
  listenHostEvent,
  notInDesktopShellText,
  pageHost,
  subscribeHostEvent,
  type ShellBridge,
} from "./shell";

// A bridge stand-in with a tiny event hub behind event:listen / event:unlisten.
function fakeShell() {
  const calls: [string, Record<string, unknown>][] = [];
  const handlers = new Map<number, (event: string) => void>();
  let nextId = 1;
  const bridge: ShellBridge = {
    async invoke(name, args) {
      calls.push([name, args]);
      if (name === "event:listen") return nextId++;
      if (name === "event:unlisten") return null;
      if (name === "fails") throw "Host command not found: fails";
      return { echoed: args };
    },
    addEventHandler: (id, h) => handlers.set(id, h),
    removeEventHandler: (id) => handlers.delete(id),
  };
  (globalThis as { window?: unknown }).window = { __KESTROVA_SHELL__: bridge };
  return { calls, handlers, fire: (id: number) => handlers.get(id)?.("tick") };
}

afterEach(() => {
  delete (globalThis as { window?: unknown }).window;
});

describe("the shell's script interface", () => {
  it("outside the desktop shell reports so and refuses host calls with an Error", async () => {
    expect(pageHost.available()).toBe(false);
    await expect(pageHost.call("mirror_dir_names")).rejects.toStrictEqual(new Error(notInDesktopShellText));
  });

  it("passes answers through and turns the bridge's plain-text failures into Errors", async () => {
    fakeShell();
    expect(pageHost.available()).toBe(true);
    await expect(pageHost.call("echo", { a: 1 })).resolves.toEqual({ echoed: { a: 1 } });
    await expect(pageHost.call("fails")).rejects.toStrictEqual(new Error("Host command not found: fails"));
  });

  it.each([
    { name: "fails", schema: undefined, error: "Host command not found: fails" },
    { name: "echo", schema: z.string(), error: "The host gave an unexpected answer to echo." },
  ])("the port rejects $name with an Error carrying the sentence", async ({ name, schema, error }) => {
    fakeShell();
    const call = schema ? pageHost.call(name, {}, schema) : pageHost.call(name);
    await expect(call).rejects.toStrictEqual(new Error(error));
  });

  it("the port outside the shell rejects with an Error too, and answers the checked value inside it", async () => {
    await expect(pageHost.call("echo")).rejects.toStrictEqual(new Error(notInDesktopShellText));
    fakeShell();
    const answer = z.object({ echoed: z.object({ a: z.number() }) });
    await expect(pageHost.call("echo", { a: 1, b: 2 }, answer)).resolves.toEqual({ echoed: { a: 1 } });
  });

  it("tells its watcher of every call that reached the bridge, answered or failed", async () => {
    const shell = fakeShell();
    const watched: string[] = [];
    const port = createHostPort(
      () => (globalThis as { window?: Window }).window?.__KESTROVA_SHELL__,
      (name, ms) => watched.push(`${name} ${ms >= 0}`),
    );
    await port.call("echo");
    await expect(port.call("fails")).rejects.toThrow("Host command not found: fails");
    delete (globalThis as { window?: unknown }).window;
    await expect(port.call("echo")).rejects.toThrow(notInDesktopShellText);
    expect(watched).toEqual(["echo true", "fails true"]);
    expect(shell.calls.map(([name]) => name)).toEqual(["echo", "fails"]);
  });

  it("listens and stops listening once", async () => {
    const shell = fakeShell();
    let got = 0;
    const stop = await listenHostEvent("tray-sync-now", () => got++);
    shell.fire(1);
    await stop();
    await stop();
    shell.fire(1);
    expect(got).toBe(1);
    expect(shell.calls.filter(([n]) => n === "event:unlisten")).toEqual([
      ["event:unlisten", { event: "tray-sync-now", id: 1 }],
    ]);
  });

  it("a subscription cancelled before it completes is still removed", async () => {
    const shell = fakeShell();
    let got = 0;
    const cancel = subscribeHostEvent("background-sync-tick", () => got++);
    cancel();
    await new Promise((r) => setTimeout(r, 0));
    shell.fire(1);
    expect(got).toBe(0);
    expect(shell.calls.map(([n]) => n)).toEqual(["event:listen", "event:unlisten"]);
  });
});
