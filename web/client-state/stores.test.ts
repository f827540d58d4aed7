import { describe, expect, it, vi } from "vitest";
import { boardFilterStorageKey, boardScope, createBoardFilterStore } from "./board-filter";
import type { TextStorage } from "./browser-storage";
import {
  createExperimentalFeaturesStore,
  experimentalFeaturesStorageKey,
  type ExperimentalFeatures,
} from "./experimental-features";

function memoryStorage(entries: Record<string, string> = {}) {
  const data = new Map(Object.entries(entries));
  const writes: [string, string][] = [];
  const storage: TextStorage = {
    getItem: (key) => data.get(key) ?? null,
    setItem: (key, value) => {
      writes.push([key, value]);
      data.set(key, value);
    },
  };
  return { storage, writes, data };
}

const refusing: TextStorage = {
  getItem: () => {
    throw new DOMException("The operation is insecure.", "SecurityError");
  },
  setItem: () => {
    throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
  },
};

const none: ExperimentalFeatures = {
  pullRequestDetail: false,
  codeReviewDetail: false,
  automaticCodeReview: false,
  boardChat: false,
};

describe("the experimental flags", () => {
  it.each([
    ["missing", undefined, none],
    ["empty", "", none],
    ["not JSON", "{oops", none],
    ["null", "null", none],
    ["an array", "[true]", none],
    ["a number", "3", none],
    ["the text true", '{"pullRequestDetail":"true","boardChat":1}', none],
    ["review flags without detail", '{"codeReviewDetail":true,"automaticCodeReview":true}', none],
    [
      "automatic review without the review tab",
      '{"pullRequestDetail":true,"automaticCodeReview":true}',
      { ...none, pullRequestDetail: true },
    ],
    [
      "all on",
      '{"boardChat":true,"automaticCodeReview":true,"codeReviewDetail":true,"pullRequestDetail":true}',
      { pullRequestDetail: true, codeReviewDetail: true, automaticCodeReview: true, boardChat: true },
    ],
  ])("stored %s", (_name, text, expected) => {
    const { storage, writes } = memoryStorage(text === undefined ? {} : { [experimentalFeaturesStorageKey]: text });
    expect(createExperimentalFeaturesStore(storage).get()).toEqual(expected);
    expect(writes).toEqual([]);
  });

  it("writes the normalised flags in their key order only when they change, before publishing", () => {
    const { storage, writes, data } = memoryStorage({ [experimentalFeaturesStorageKey]: "{oops" });
    const store = createExperimentalFeaturesStore(storage);
    const seen: string[] = [];
    store.subscribe(() => seen.push(data.get(experimentalFeaturesStorageKey)!));
    store.set("codeReviewDetail", true);
    store.set("pullRequestDetail", false);
    expect(writes).toEqual([]);
    expect(data.get(experimentalFeaturesStorageKey)).toBe("{oops");

    store.set("boardChat", true);
    store.set("pullRequestDetail", true);
    store.set("codeReviewDetail", true);
    store.set("automaticCodeReview", true);
    store.set("pullRequestDetail", false);
    expect(writes.at(-1)![1]).toBe(
      '{"pullRequestDetail":false,"codeReviewDetail":false,"automaticCodeReview":false,"boardChat":true}',
    );
    expect(seen).toEqual(writes.map(([, text]) => text));
    // Turning detail on again leaves the review flags off.
    store.set("pullRequestDetail", true);
    expect(store.get()).toEqual({ ...none, pullRequestDetail: true, boardChat: true });
  });

  it("falls back to the defaults when storage refuses, and keeps a change for this page", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const store = createExperimentalFeaturesStore(refusing);
    expect(store.get()).toEqual(none);
    store.set("boardChat", true);
    expect(store.get().boardChat).toBe(true);
    expect(warn).toHaveBeenCalledTimes(2);
    warn.mockRestore();
  });
});

describe("the board filter", () => {
  it("reads the stored text as it is, and trims and writes only a change", () => {
    const { storage, writes } = memoryStorage({ [boardFilterStorageKey]: " is:open " });
    const store = createBoardFilterStore(storage);
    expect(store.get()).toBe(" is:open ");
    let published = 0;
    store.subscribe(() => published++);
    store.set("  is:open involves:@me  ");
    store.set("is:open involves:@me ");
    expect(writes).toEqual([[boardFilterStorageKey, "is:open involves:@me"]]);
    store.set("");
    expect(writes.at(-1)).toEqual([boardFilterStorageKey, ""]);
    expect([store.get(), published]).toEqual(["", 2]);
  });

  it("is empty when missing or unreadable, and a write that fails still holds for this page", () => {
    expect(createBoardFilterStore(memoryStorage().storage).get()).toBe("");
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const store = createBoardFilterStore(refusing);
    expect(store.get()).toBe("");
    store.set("is:pr");
    expect(store.get()).toBe("is:pr");
    expect(warn).toHaveBeenCalledTimes(2);
    warn.mockRestore();
  });

  it("leaves the search query out of the scope of an empty filter", () => {
    expect(boardScope("")).toEqual({});
    expect(boardScope("is:pr")).toEqual({ githubSearchQuery: "is:pr" });
  });
});
