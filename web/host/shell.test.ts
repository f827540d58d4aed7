import { afterEach, describe, expect, it } from "vitest";
import { z } from "zod";
import {
  hostCall,
  invokeHost,
  isDesktopShell,
  listenHostEvent,
  notInDesktopShellText,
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
  it("outside the desktop shell reports so and refuses host calls with a text", async () => {
    expect(isDesktopShell()).toBe(false);
    await expect(invokeHost("mirror_dir_names")).rejects.toBe(notInDesktopShellText);
  });

  it("passes answers and plain-text failures through", async () => {
    fakeShell();
    expect(isDesktopShell()).toBe(true);
    await expect(invokeHost("echo", { a: 1 })).resolves.toEqual({ echoed: { a: 1 } });
    await expect(invokeHost("fails")).rejects.toBe("Host command not found: fails");
  });

  it.each([
    { name: "fails", schema: undefined, error: "Host command not found: fails" },
    { name: "echo", schema: z.string(), error: "The host gave an unexpected answer to echo." },
  ])("hostCall rejects $name with an Error carrying the sentence", async ({ name, schema, error }) => {
    fakeShell();
    const call = schema ? hostCall(name, {}, schema) : hostCall(name);
    await expect(call).rejects.toStrictEqual(new Error(error));
  });

  it("hostCall outside the shell rejects with an Error too, and answers the checked value inside it", async () => {
    await expect(hostCall("echo")).rejects.toStrictEqual(new Error(notInDesktopShellText));
    fakeShell();
    const answer = z.object({ echoed: z.object({ a: z.number() }) });
    await expect(hostCall("echo", { a: 1, b: 2 }, answer)).resolves.toEqual({ echoed: { a: 1 } });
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
