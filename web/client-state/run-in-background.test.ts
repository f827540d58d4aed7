import { describe, expect, it } from "vitest";
import { createRunInBackgroundStore, runInBackgroundStorageKey } from "./run-in-background";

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
