import { afterEach, describe, expect, it } from "vitest";
import { describeError, failureSentence, forwardPageError, installErrorForwarding } from "./errors";

describe("describeError", () => {
  const withoutStack = new TypeError("Bad input.");
  withoutStack.stack = "  ";
  const withStack = new Error("Boom.");
  withStack.stack = "f@kestrova://app/assets/index.js:1:2";
  it.each([
    ["an Error with a stack", withStack, "Error\nBoom.\nf@kestrova://app/assets/index.js:1:2"],
    ["an Error without a stack", withoutStack, "TypeError\nBad input."],
    ["a text", "host said no", "host said no"],
    ["null", null, "null"],
    ["undefined", undefined, "undefined"],
    ["a plain object", { message: "not an error" }, "[object Object]"],
    ["an array", [1], "[object Array]"],
  ])("%s", (_name, value, expected) => {
    expect(describeError(value)).toBe(expected);
  });
});

// A window stand-in that dispatches to its listeners, and a shell that records log writes.
function fakePage() {
  const listeners = new Map<string, ((event: unknown) => void)[]>();
  const target = {
    addEventListener: (type: string, listener: (event: unknown) => void) => {
      listeners.set(type, [...(listeners.get(type) ?? []), listener]);
    },
    dispatch: (type: string, event: unknown) => listeners.get(type)?.forEach((listener) => listener(event)),
    count: (type: string) => listeners.get(type)?.length ?? 0,
  };
  return target;
}

describe("error forwarding", () => {
  const written: Record<string, unknown>[] = [];
  const installShell = (fail = false) => {
    (globalThis as { window?: unknown }).window = {
      __KESTROVA_SHELL__: {
        invoke: async (name: string, args: Record<string, unknown>) => {
          if (fail) throw "log unavailable";
          if (name === "log:write") written.push(args);
          return null;
        },
      },
    };
  };
  afterEach(() => {
    written.length = 0;
    delete (globalThis as { window?: unknown }).window;
  });

  it("writes the label and description at level Error, once per event even when installed twice", async () => {
    installShell();
    const page = fakePage();
    installErrorForwarding(page as unknown as Window);
    installErrorForwarding(page as unknown as Window);
    expect(page.count("error")).toBe(1);
    expect(page.count("unhandledrejection")).toBe(1);
    page.dispatch("error", { error: null, message: "Script error." });
    page.dispatch("unhandledrejection", { reason: "no token" });
    page.dispatch("unhandledrejection", { reason: null });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(written.map((entry) => [entry.level, entry.message])).toEqual([
      [5, "renderer error: Script error."],
      [5, "unhandled promise rejection: no token"],
      [5, "unhandled promise rejection: null"],
    ]);
    expect(String(written[0]!.target)).toMatch(/^webview/);
  });

  it("never fails, with or without a shell", async () => {
    expect(() => forwardPageError("renderer error", new Error("x"))).not.toThrow();
    installShell(true);
    expect(() => forwardPageError("renderer error", new Error("x"))).not.toThrow();
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
});

describe("failureSentence", () => {
  it.each([
    [new Error("Pull request not found."), "Pull request not found."],
    [{ message: "Bad credentials" }, "Bad credentials"],
    ["git failed: no such remote", "Generic."],
    ["", "Generic."],
    [new Error(""), "Generic."],
    [new Error("  "), "Generic."],
    [{ code: 1 }, "Generic."],
    [null, "Generic."],
    [undefined, "Generic."],
  ])("only a failure's message: %o → %s", (error, expected) => {
    expect(failureSentence(error, "Generic.")).toBe(expected);
  });
});
