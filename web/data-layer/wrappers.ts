// The main interface's side of the data layer: one wrapper per operation the
// module exports, made on first use under the operation's own name. A wrapper
// waits for the data layer and settles with the operation's own result or
// failure. Nothing is added, changed or caught here, and no name is listed
// here: the module's exports are the one list.
import { loadDataLayer, type DataLayerLoader } from "./load";
import type { DataLayer } from "./module";

export type DataLayerWrappers = { readonly [Name in keyof DataLayer]: DataLayer[Name] };

type AnyOperation = (...args: unknown[]) => Promise<unknown>;

export function createDataLayerWrappers(load: DataLayerLoader): DataLayerWrappers {
  const made = new Map<string, AnyOperation>();
  return new Proxy({} as DataLayerWrappers, {
    get(_target, name) {
      // Not a thenable, and no operation is named by a symbol.
      if (typeof name !== "string" || name === "then") return undefined;
      let wrapper = made.get(name);
      if (!wrapper) {
        wrapper = async (...args: unknown[]) => {
          const layer = await load();
          return (layer[name as keyof DataLayer] as AnyOperation)(...args);
        };
        made.set(name, wrapper);
      }
      return wrapper;
    },
  });
}

/** The operations the views and hooks call. */
export const dataLayer = createDataLayerWrappers(loadDataLayer);
