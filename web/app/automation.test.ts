import { afterEach, describe, expect, it } from "vitest";
import { installTestHooks } from "./automation";
import type { ShellBridge } from "../edge/shell";

function pageWith(bridge: Partial<ShellBridge> | undefined): Window {
  const page = (bridge === undefined ? {} : { __KESTROVA_SHELL__: bridge }) as Window;
  (globalThis as { window?: unknown }).window = page;
  return page;
}

afterEach(() => {
  delete (globalThis as { window?: unknown }).window;
});

describe("the test hooks of automation mode", () => {
  it.each([
    ["outside the desktop shell", undefined],
    ["in a normal launch", { invoke: async () => null }],
    ["when the host says automation is off", { automation: false }],
  ])("are not installed %s", (_what, bridge) => {
    const page = pageWith(bridge);
    expect(installTestHooks(page)).toBe(false);
    expect(page.__KESTROVA_TEST__).toBeUndefined();
  });

  it("are installed in automation mode, fixed, and load a module only when asked", async () => {
    const page = pageWith({ automation: true });
    expect(installTestHooks(page)).toBe(true);
    const hooks = page.__KESTROVA_TEST__!;
    expect(Object.isFrozen(hooks)).toBe(true);
    expect(() => {
      (page as { __KESTROVA_TEST__?: unknown }).__KESTROVA_TEST__ = {};
    }).toThrow(TypeError);
    const dataLayer = await hooks.dataLayer();
    expect(typeof dataLayer.saveDesktopGithubSettings).toBe("function");
  });
});
