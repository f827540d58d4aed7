// Loads the data layer on first use, so the first paint never waits for it.
// The promise is kept whatever its outcome: after a failed load every later
// call fails the same way until the page is reloaded.
import type { DataLayer } from "./module";

export type DataLayerLoader = () => Promise<DataLayer>;

export function createDataLayerLoader(importModule: () => Promise<DataLayer>): DataLayerLoader {
  let loading: Promise<DataLayer> | undefined;
  return () => {
    loading ??= importModule();
    return loading;
  };
}

// The first operations are called while the page renders; the chunk is fetched
// and run only once that frame has been painted, so the paint never waits for it.
function afterNextPaint(): Promise<void> {
  return new Promise((resolve) => {
    if (typeof requestAnimationFrame !== "function") return resolve();
    requestAnimationFrame(() => setTimeout(resolve, 0));
  });
}

let pageLoader: DataLayerLoader = createDataLayerLoader(() => afterNextPaint().then(() => import("./module")));

export const loadDataLayer: DataLayerLoader = () => pageLoader();

/** Tests of hooks and views hand in their own operations; every wrapper then reaches them. */
export function useDataLayerForTesting(layer: Partial<DataLayer>): void {
  pageLoader = createDataLayerLoader(async () => layer as DataLayer);
}
