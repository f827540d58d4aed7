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
// and run only once the page has painted its first content (its header), so
// that paint never waits for the data layer, the database or the vault. The
// web view's first frame is often still the empty page, and the next one
// would otherwise meet the chunk's evaluation and the database's opening.
// A page that never paints content (or a web view without paint timing)
// starts the chunk after a short wait all the same.
export const firstContentWaitMs = 1_000;

export function afterFirstContentfulPaint(
  scope: Pick<typeof globalThis, "setTimeout"> &
    Partial<Pick<typeof globalThis, "PerformanceObserver" | "performance">> = globalThis,
): Promise<void> {
  return new Promise((resolve) => {
    const { PerformanceObserver: Observer, performance: timing } = scope;
    if (!Observer || !timing || !Observer.supportedEntryTypes?.includes("paint")) return resolve();
    // After the paint's own task, so the frame is out before the chunk runs.
    if (timing.getEntriesByName("first-contentful-paint").length > 0) return void scope.setTimeout(resolve, 0);
    const observer = new Observer((list) => {
      if (list.getEntriesByName("first-contentful-paint").length > 0) done();
    });
    const timer = scope.setTimeout(() => done(), firstContentWaitMs);
    function done() {
      observer.disconnect();
      clearTimeout(timer);
      scope.setTimeout(resolve, 0);
    }
    observer.observe({ type: "paint", buffered: true });
  });
}

/**
 * Where the page's operations come from: the data-layer chunk, or the stand-in
 * a test of hooks and views puts in its place (`testing/stand-in-layer.ts`).
 */
export const pageDataLayer: { load: DataLayerLoader } = {
  load: createDataLayerLoader(() => afterFirstContentfulPaint().then(() => import("./module"))),
};

export const loadDataLayer: DataLayerLoader = () => pageDataLayer.load();
