// What end-to-end tests reach of the page in automation mode: the data-layer
// modules they call, through window.__KESTROVA_TEST__. Each module loads only
// when a test asks for it; a normal launch installs nothing.

import { isAutomation } from "./shell";

const testHooks = {
  database: () => import("../store/open").then(() => import("../store/database")),
  settings: () => import("../store/settings"),
  readModels: () => import("../store/read-models"),
  vault: () => import("../store/vault"),
  shell: () => import("./shell"),
  github: () => import("../github"),
  turn: () => import("../turn"),
};

export type TestHooks = typeof testHooks;

declare global {
  interface Window {
    __KESTROVA_TEST__?: TestHooks;
  }
}

/** Installs the hooks when the host says it runs in automation mode; answers whether it did. */
export function installTestHooks(target: Window = window): boolean {
  if (!isAutomation()) return false;
  Object.defineProperty(target, "__KESTROVA_TEST__", { value: Object.freeze({ ...testHooks }), configurable: false });
  return true;
}
