// The host's background sync tick reaches the page's listeners. The interval
// is shortened through a setting that only automation mode honours.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchApp, type RunningApp } from "./harness/app";
import { waitFor } from "./harness/processes";

let app: RunningApp;

beforeAll(async () => {
  app = await launchApp({ env: { KESTROVA_TEST_SYNC_TICK_MS: "200" } });
  await app.ready();
});

afterAll(async () => {
  await app?.stop();
});

describe("the background sync tick", () => {
  it("reaches a page listener again and again", async () => {
    await app.listen("background-sync-tick");
    const ticks = await waitFor(async () => {
      const heard = await app.heard();
      return heard.length >= 3 ? heard : undefined;
    }, "three ticks");
    expect(new Set(ticks)).toEqual(new Set(["background-sync-tick"]));
    const log = readFileSync(join(app.dirs.appLocalData, "logs", "kestrova.log"), "utf8");
    expect(log).toContain("automation: background sync ticks every 200 ms");
  });

  it("keeps ticking for a page loaded again", async () => {
    await app.session.navigate("kestrova://app/");
    await app.ready();
    expect(await app.heard()).toEqual([]); // a new page, with no listener yet
    await app.listen("background-sync-tick");
    await waitFor(async () => ((await app.heard()).length >= 1 ? true : undefined), "a tick on the new page");
  });
});
