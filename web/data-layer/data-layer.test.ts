import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { afterFirstContentfulPaint, createDataLayerLoader, firstContentWaitMs } from "./load";
import * as layerModule from "./module";
import type { DataLayer } from "./module";
import { createDataLayerWrappers, dataLayer } from "./wrappers";

const operationNames = Object.keys(layerModule) as (keyof DataLayer)[];

describe("loadDataLayer", () => {
  it("loads once for concurrent first calls", async () => {
    let imports = 0;
    const fake = {} as DataLayer;
    const load = createDataLayerLoader(async () => {
      imports++;
      await new Promise((resolve) => setTimeout(resolve, 5));
      return fake;
    });
    const [a, b] = await Promise.all([load(), load()]);
    expect(a).toBe(fake);
    expect(b).toBe(fake);
    await load();
    expect(imports).toBe(1);
  });

  it("keeps a failed load: later calls fail with the same error without loading again", async () => {
    let imports = 0;
    const failure = new Error("Failed to fetch dynamically imported module");
    const load = createDataLayerLoader(async () => {
      imports++;
      throw failure;
    });
    const wrappers = createDataLayerWrappers(load);
    await expect(wrappers.getDesktopOnboardingState()).rejects.toBe(failure);
    await expect(wrappers.getDesktopBoardState()).rejects.toBe(failure);
    await expect(load()).rejects.toBe(failure);
    expect(imports).toBe(1);
  });
});

// A stand-in for the web view's paint timing: `paint()` records the first
// contentful paint and tells the observers, as the web view does.
function paintTiming({ painted = false, supported = true } = {}) {
  const entries = painted ? [{ name: "first-contentful-paint" }] : [];
  const observers = new Set<{ callback: (list: { getEntriesByName(name: string): unknown[] }) => void }>();
  class Observer {
    static supportedEntryTypes = supported ? ["paint", "mark"] : ["mark"];
    constructor(readonly callback: (list: { getEntriesByName(name: string): unknown[] }) => void) {}
    observe() {
      observers.add(this);
    }
    disconnect() {
      observers.delete(this);
    }
  }
  const byName = (name: string) => entries.filter((entry) => entry.name === name);
  return {
    scope: {
      setTimeout: globalThis.setTimeout,
      PerformanceObserver: Observer as unknown as typeof PerformanceObserver,
      performance: { getEntriesByName: byName } as unknown as Performance,
    },
    observers,
    paint() {
      entries.push({ name: "first-contentful-paint" });
      for (const observer of [...observers]) observer.callback({ getEntriesByName: byName });
    },
  };
}

describe("the data layer's start after the first contentful paint", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  const settledAfter = async (promise: Promise<void>, ms: number) => {
    let settled = false;
    void promise.then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(ms);
    return settled;
  };

  it("waits for the first contentful paint, not for an empty frame, then lets the painting task end", async () => {
    const timing = paintTiming();
    const waiting = afterFirstContentfulPaint({ ...timing.scope, setTimeout });
    expect(await settledAfter(waiting, firstContentWaitMs / 2)).toBe(false);
    timing.paint();
    expect(timing.observers.size).toBe(0);
    expect(await settledAfter(waiting, 0)).toBe(true);
  });

  it.each([
    ["the page has already painted its content", { painted: true }, 0],
    ["the web view has no paint timing", { supported: false }, 0],
    ["nothing contentful is painted", {}, firstContentWaitMs],
  ])("starts when %s", async (_case, options, ms) => {
    const timing = paintTiming(options);
    const waiting = afterFirstContentfulPaint({ ...timing.scope, setTimeout });
    if (ms > 0) expect(await settledAfter(waiting, ms - 1)).toBe(false);
    // The wait's end, then the task after it.
    expect(await settledAfter(waiting, 2)).toBe(true);
    expect(timing.observers.size).toBe(0);
  });
});

describe("the data-layer module", () => {
  it("exports its 37 operations and nothing else", () => {
    expect(operationNames).toHaveLength(37);
    for (const name of operationNames) expect(typeof layerModule[name], name).toBe("function");
  });

  it("has one wrapper bearing each operation's name, the same one at every use", () => {
    for (const name of operationNames) {
      expect(typeof dataLayer[name], name).toBe("function");
      expect(dataLayer[name], name).toBe(dataLayer[name]);
    }
    // Never taken for a promise.
    expect((dataLayer as unknown as { then?: unknown }).then).toBeUndefined();
  });

  it("has every operation built: the last ones reach the host rather than a not-built sentence", async () => {
    const module = await import("./module");
    await expect(module.getDesktopChatThread("board")).rejects.toThrow("This needs the Kestrova desktop app.");
  });
});

describe("a wrapper", () => {
  // A recording fake module: each operation answers with its name and
  // arguments, or fails when its first argument asks it to.
  const calls: { name: string; args: unknown[] }[] = [];
  const fake = Object.fromEntries(
    operationNames.map((name) => [
      name,
      (...args: unknown[]) => {
        calls.push({ name, args });
        if (args[0] === "fail") return Promise.reject(new Error(`${name} failed.`));
        return Promise.resolve({ from: name, args });
      },
    ]),
  ) as unknown as DataLayer;
  const wrappers = createDataLayerWrappers(createDataLayerLoader(async () => fake));

  it.each(operationNames)("%s passes its arguments, result and failure through unchanged", async (name) => {
    calls.length = 0;
    const wrapper = wrappers[name] as (...args: unknown[]) => Promise<unknown>;
    const args = ["pr-1", { githubSearchQuery: "is:open" }, undefined];
    await expect(wrapper(...args)).resolves.toEqual({ from: name, args });
    await expect(wrapper()).resolves.toEqual({ from: name, args: [] });
    await expect(wrapper("fail")).rejects.toThrow(`${name} failed.`);
    expect(calls.map((call) => call.name)).toEqual([name, name, name]);
    expect(calls[0]!.args).toHaveLength(3);
  });
});
