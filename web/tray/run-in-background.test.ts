// @vitest-environment jsdom
import { act, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  createRunInBackgroundStore,
  runInBackgroundStorageKey,
  setRunInBackground,
  useBackgroundModeLink,
} from "./run-in-background";

function memoryStorage(initial?: string) {
  const items = new Map<string, string>(initial === undefined ? [] : [[runInBackgroundStorageKey, initial]]);
  const writes: string[] = [];
  return {
    writes,
    getItem: (key: string) => items.get(key) ?? null,
    setItem: (key: string, value: string) => {
      writes.push(value);
      items.set(key, value);
    },
  };
}

describe("the run-in-background store", () => {
  it.each([
    [undefined, true],
    ["true", true],
    ["false", false],
    ["False", true],
    ["0", true],
    ["", true],
  ])("stored %o reads as %s", (stored, expected) => {
    expect(createRunInBackgroundStore(memoryStorage(stored)).get()).toBe(expected);
  });

  it("is on without any storage", () => {
    expect(createRunInBackgroundStore(undefined).get()).toBe(true);
  });

  it("writes only changes, and tells its subscribers", () => {
    const storage = memoryStorage();
    const store = createRunInBackgroundStore(storage);
    let heard = 0;
    store.subscribe(() => heard++);
    store.set(false);
    store.set(false);
    store.set(true);
    expect(storage.writes).toEqual(["false", "true"]);
    expect(heard).toBe(2);
    expect(createRunInBackgroundStore(storage).get()).toBe(true);
  });
});

describe("the background-mode link", () => {
  afterEach(() => {
    delete window.__KESTROVA_SHELL__;
    setRunInBackground(true);
  });

  it("sends the choice at mount and on each change; a refusal only warns", async () => {
    const invoke = vi.fn().mockResolvedValueOnce(null).mockRejectedValueOnce("no window").mockResolvedValue(null);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    window.__KESTROVA_SHELL__ = { invoke, addEventHandler: () => undefined, removeEventHandler: () => undefined };
    renderHook(() => useBackgroundModeLink());
    act(() => setRunInBackground(false));
    act(() => setRunInBackground(false));
    act(() => setRunInBackground(true));
    await vi.waitFor(() => expect(warn).toHaveBeenCalledWith("could not apply background mode", "no window"));
    expect(invoke.mock.calls).toEqual([
      ["set_background_mode", { enabled: true }],
      ["set_background_mode", { enabled: false }],
      ["set_background_mode", { enabled: true }],
    ]);
    warn.mockRestore();
  });

  it("sends nothing outside the desktop shell", () => {
    const { unmount } = renderHook(() => useBackgroundModeLink());
    act(() => setRunInBackground(false));
    unmount();
    expect(window.__KESTROVA_SHELL__).toBeUndefined();
  });
});
