// The four experimental flags, kept in the web view's local storage.
import { useSyncExternalStore } from "react";
import { createPublished, pageStorage, readStored, writeStored, type TextStorage } from "./browser-storage";

export const experimentalFeaturesStorageKey = "lumbrel:experimental-features:v1";

export interface ExperimentalFeatures {
  pullRequestDetail: boolean;
  codeReviewDetail: boolean;
  automaticCodeReview: boolean;
  boardChat: boolean;
}

export type ExperimentalFeatureKey = keyof ExperimentalFeatures;

export const experimentalFeatureKeys = [
  "pullRequestDetail",
  "codeReviewDetail",
  "automaticCodeReview",
  "boardChat",
] as const;

export const defaultExperimentalFeatures: ExperimentalFeatures = {
  pullRequestDetail: false,
  codeReviewDetail: false,
  automaticCodeReview: false,
  boardChat: false,
};

export function normalizeExperimentalFeatures(
  value: Partial<Record<ExperimentalFeatureKey, unknown>>,
): ExperimentalFeatures {
  const pullRequestDetail = value.pullRequestDetail === true;
  const codeReviewDetail = pullRequestDetail && value.codeReviewDetail === true;
  return {
    pullRequestDetail,
    codeReviewDetail,
    automaticCodeReview: codeReviewDetail && value.automaticCodeReview === true,
    boardChat: value.boardChat === true,
  };
}

export function parseStoredExperimentalFeatures(text: string | null): ExperimentalFeatures {
  if (text === null || text === "") return defaultExperimentalFeatures;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return defaultExperimentalFeatures;
  }
  if (parsed === null) parsed = {};
  if (typeof parsed !== "object" || Array.isArray(parsed)) return defaultExperimentalFeatures;
  return normalizeExperimentalFeatures(parsed as Record<string, unknown>);
}

export function createExperimentalFeaturesStore(storage: TextStorage | undefined) {
  const current = createPublished(parseStoredExperimentalFeatures(readStored(storage, experimentalFeaturesStorageKey)));
  return {
    get: current.get,
    subscribe: current.subscribe,
    set(key: ExperimentalFeatureKey, enabled: boolean) {
      const before = current.get();
      const next = normalizeExperimentalFeatures({ ...before, [key]: enabled });
      if (experimentalFeatureKeys.every((name) => next[name] === before[name])) return;
      // Written in the fixed key order, before anyone hears of it.
      writeStored(storage, experimentalFeaturesStorageKey, JSON.stringify(next));
      current.set(next);
    },
  };
}

const store = createExperimentalFeaturesStore(pageStorage());

export const getExperimentalFeatures = (): ExperimentalFeatures => store.get();

export function setExperimentalFeature(key: ExperimentalFeatureKey, enabled: boolean): void {
  store.set(key, enabled);
}

export function useExperimentalFeatures(): ExperimentalFeatures {
  return useSyncExternalStore(store.subscribe, store.get, store.get);
}
