// Tests of hooks and views hand in their own operations; every wrapper then reaches them.
import { createDataLayerLoader, pageDataLayer } from "../load";
import type { DataLayer } from "../module";

export function standInDataLayer(layer: Partial<DataLayer>): void {
  pageDataLayer.load = createDataLayerLoader(async () => layer as DataLayer);
}
