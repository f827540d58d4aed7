import { afterEach, describe, expect, it } from "vitest";
import { recordFirstContentfulPaint } from "./paint-record";
import { createHostPort, type HostInvoke } from "./shell";

describe("the first contentful paint's log record", () => {
  const written: { name: string; args: Record<string, unknown> }[] = [];
  const invoke = async (name: string, args: Record<string, unknown>) => {
    written.push({ name, args });
    return null;
  };
  const timing = (entries: { startTime: number }[]) =>
    ({
      timeOrigin: 1_700_000_000_000.25,
      getEntriesByName: (name: string) => (name === "first-contentful-paint" ? entries : []),
    }) as unknown as Performance;
  // The port as the page's: there only while the shell's bridge is.
  const over = (call: HostInvoke) =>
    createHostPort(() => ((globalThis as { window?: unknown }).window ? { invoke: call } : undefined));
  const inShell = () => ((globalThis as { window?: unknown }).window = { __KESTROVA_SHELL__: { invoke } });
  afterEach(() => {
    written.length = 0;
    delete (globalThis as { window?: unknown }).window;
  });

  it("writes one info record with the paint's time after navigation start and its epoch time", () => {
    inShell();
    recordFirstContentfulPaint(timing([{ startTime: 187.46 }]), over(invoke));
    expect(written).toEqual([
      {
        name: "log:write",
        args: {
          level: 3,
          message: "first contentful paint 187.5 ms after navigation start, at 1700000000187.7 ms since the epoch",
        },
      },
    ]);
  });

  it("writes nothing without a paint entry or outside the desktop shell", () => {
    inShell();
    recordFirstContentfulPaint(timing([]), over(invoke));
    recordFirstContentfulPaint(undefined, over(invoke));
    delete (globalThis as { window?: unknown }).window;
    recordFirstContentfulPaint(timing([{ startTime: 10 }]), over(invoke));
    expect(written).toEqual([]);
  });

  it("never fails its caller when the host call throws or rejects", async () => {
    inShell();
    expect(() =>
      recordFirstContentfulPaint(
        timing([{ startTime: 1 }]),
        over(() => {
          throw new Error("no bridge");
        }),
      ),
    ).not.toThrow();
    recordFirstContentfulPaint(
      timing([{ startTime: 1 }]),
      over(async () => Promise.reject(new Error("refused"))),
    );
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
});
