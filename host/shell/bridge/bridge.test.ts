// The injected bridge, run against a stand-in of WebKit's message handler:
// what the page's code sees of host answers, failures and events.
import { readFileSync } from "node:fs";
import vm from "node:vm";
import { describe, expect, it } from "vitest";

const KEY = "k".repeat(64);
const template = readFileSync(new URL("./bridge.js", import.meta.url), "utf8");
const sourceFor = (automation: "on" | "off") =>
  template
    .replace("%%KESTROVA_KEY%%", KEY)
    .replace("%%KESTROVA_ORIGINS%%", JSON.stringify(["kestrova://app"]))
    .replace("%%KESTROVA_AUTOMATION%%", automation);

interface Bridge {
  readonly automation: boolean;
  invoke(name: string, args?: unknown): Promise<unknown>;
  addEventHandler(id: number, handler: (event: string) => void): void;
  removeEventHandler(id: number): void;
}

function load(origin: string, answer: (message: Record<string, unknown>) => unknown, automation: "on" | "off" = "off") {
  const posted: Record<string, unknown>[] = [];
  const texts: unknown[] = [];
  const window: Record<string, unknown> = {
    location: { origin },
    webkit: {
      messageHandlers: {
        kestrova: {
          // The bridge posts JSON text.
          postMessage(text: string) {
            texts.push(text);
            const message = JSON.parse(text) as Record<string, unknown>;
            posted.push(message);
            return answer(message);
          },
        },
      },
    },
  };
  vm.runInNewContext(sourceFor(automation), { window, console });
  return {
    posted,
    texts,
    shell: window.__KESTROVA_SHELL__ as Bridge | undefined,
    dispatch: window.__KESTROVA_SHELL_DISPATCH__ as ((key: string, event: string, ids: number[]) => void) | undefined,
    window,
  };
}

describe("the page bridge", () => {
  it("sends keyed calls and settles with the answer's JSON value, undefined as null", async () => {
    const answers: Record<string, unknown> = {
      mirror_dir_names: '["a__x.git"]',
      text: '"plain"',
      nothing: undefined,
      "http:fetch": ['{"status":200,"headers":{}}', "\u0000\u0000 and \\u0000"],
    };
    const b = load("kestrova://app", (m) => Promise.resolve(answers[String(m.name)]));
    await expect(b.shell!.invoke("mirror_dir_names")).resolves.toEqual(["a__x.git"]);
    // A body sent beside the text is set on it as it came, never parsed.
    await expect(b.shell!.invoke("http:fetch")).resolves.toEqual({
      status: 200,
      headers: {},
      body: "\u0000\u0000 and \\u0000",
    });
    await expect(b.shell!.invoke("text")).resolves.toBe("plain");
    await expect(b.shell!.invoke("nothing", { x: 1 })).resolves.toBeNull();
    await expect(load("kestrova://app", () => Promise.resolve("{broken")).shell!.invoke("x")).rejects.toBe(
      "The host's answer could not be read.",
    );
    expect(b.texts.every((text) => typeof text === "string")).toBe(true);
    expect(b.posted).toEqual([
      { key: KEY, name: "mirror_dir_names", args: {} },
      { key: KEY, name: "http:fetch", args: {} },
      { key: KEY, name: "text", args: {} },
      { key: KEY, name: "nothing", args: { x: 1 } },
    ]);
  });

  it.each([
    ["a rejected answer", () => Promise.reject(new Error("Host command not found: nope")), "Host command not found: nope"],
    ["a message that cannot be sent", () => { throw new Error("DataCloneError: cannot clone"); }, "DataCloneError: cannot clone"],
    ["a rejection with a bare text", () => Promise.reject("plain"), "plain"],
    ["a failure text that holds a NUL, which comes as a list of one", () => Promise.resolve(["unsafe: a\u0000b"]), "unsafe: a\u0000b"],
    ["a body sent beside a text that is no object", () => Promise.resolve(["[1]", "body"]), "The host's answer could not be read."],
    ["a body sent beside a text that is not JSON", () => Promise.resolve(["{", "body"]), "The host's answer could not be read."],
  ])("fails with the plain text for %s", async (_what, answer, text) => {
    const b = load("kestrova://app", answer);
    const failure = await b.shell!.invoke("x").then(() => "resolved", (e: unknown) => e);
    expect(failure).toBe(text);
    expect(typeof failure).toBe("string");
  });

  it("fails with the plain text for arguments JSON cannot hold, before anything is sent", async () => {
    const b = load("kestrova://app", () => Promise.resolve("null"));
    await expect(b.shell!.invoke("x", { n: BigInt(1) })).rejects.toMatch(/BigInt/);
    expect(b.texts).toEqual([]);
  });

  it("delivers events only with the key, to handlers still registered", () => {
    const b = load("kestrova://app", () => Promise.resolve(null));
    const seen: string[] = [];
    b.shell!.addEventHandler(1, (e) => seen.push(`1:${e}`));
    b.shell!.addEventHandler(2, (e) => seen.push(`2:${e}`));
    b.dispatch!("wrong", "tray-sync-now", [1, 2]);
    b.dispatch!(KEY, "tray-sync-now", [1, 3]);
    b.shell!.removeEventHandler(1);
    b.dispatch!(KEY, "background-sync-tick", [1, 2]);
    expect(seen).toEqual(["1:tray-sync-now", "2:background-sync-tick"]);
  });

  it("stays out of pages of other origins and cannot be replaced", () => {
    expect(load("https://evil.example", () => null).shell).toBeUndefined();
    const b = load("kestrova://app", () => null);
    const original = b.shell;
    expect(() => {
      b.window.__KESTROVA_SHELL__ = { invoke: () => "hijacked" };
    }).toThrow(TypeError);
    expect(b.window.__KESTROVA_SHELL__).toBe(original);
  });

  it.each([
    ["on", true],
    ["off", false],
  ] as const)("tells the page whether the host runs in automation mode (%s)", (mode, expected) => {
    const b = load("kestrova://app", () => null, mode);
    expect(b.shell!.automation).toBe(expected);
    expect(() => {
      (b.shell as { automation: boolean }).automation = !expected;
    }).toThrow(TypeError);
    expect(b.shell!.automation).toBe(expected);
  });
});
