// The tray, background mode and close-to-tray on the real executable: the
// page drives the tray through its three commands, the test reads and clicks
// the live native menu (automation mode only), and closing the window follows
// background mode.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchApp, type RunningApp } from "./harness/app";
import { openedUrls } from "./harness/desktop";
import { waitFor } from "./harness/processes";

interface MenuItem {
  id: string;
  label: string;
  enabled: boolean;
  separator: boolean;
}

// One line per entry: "---" for a separator, "id: label" with "(disabled)" when greyed.
async function menu(app: RunningApp): Promise<string[]> {
  const outcome = await app.invoke("automation_tray_menu");
  if (!outcome.ok) throw new Error(String(outcome.error));
  return (outcome.value as MenuItem[]).map((item) =>
    item.separator ? "---" : `${item.id}: ${item.label}${item.enabled ? "" : " (disabled)"}`,
  );
}

async function click(app: RunningApp, id: string): Promise<void> {
  const outcome = await app.invoke("automation_activate_tray_menu_item", { id });
  if (!outcome.ok) throw new Error(`clicking ${id}: ${String(outcome.error)}`);
}

const visibility = (app: RunningApp) => app.run<string>("return document.visibilityState;");

async function waitForVisibility(app: RunningApp, state: "visible" | "hidden"): Promise<void> {
  await waitFor(async () => ((await visibility(app)) === state ? true : undefined), `the window to be ${state}`);
}

// A call that ends the app: its answer may be lost with the app, so only the
// exit status tells.
async function lastCall(app: RunningApp, name: string, args: Record<string, unknown> = {}): Promise<void> {
  const outcome = await app.invoke(name, args).catch(() => undefined);
  if (outcome && !outcome.ok) throw new Error(`${name}: ${String(outcome.error)}`);
}

// The app's own exit, not one the driver forced with a signal.
async function waitForExit(app: RunningApp): Promise<number> {
  const status = await waitFor(async () => app.exitStatus() ?? undefined, "the app to end");
  expect(app.wasSignalled()).toBe(false);
  return status;
}

const pullRequest = (number: number, title: string) => ({
  repository: "acme/api",
  number,
  title,
  url: `https://github.com/acme/api/pull/${number}`,
});

describe("the tray in background mode", () => {
  let app: RunningApp;

  beforeAll(async () => {
    app = await launchApp({ recordExitStatus: true });
    await app.ready();
  });

  afterAll(async () => {
    await app?.stop();
  });

  it("shows the page's status line and no pull requests while the board is empty", async () => {
    const expected = [
      "status: Not synced yet (disabled)",
      "---",
      "show: Show Kestrova",
      "settings: Settings",
      "sync-now: Sync now",
      "---",
      "quit: Quit Kestrova",
    ];
    const same = async () => (JSON.stringify(await menu(app)) === JSON.stringify(expected) ? true : undefined);
    await waitFor(same, "the page's first status line");
    // The page's first sync (no token: nothing to sync) comes and goes; the line settles back.
    await new Promise((resolve) => setTimeout(resolve, 1500));
    await waitFor(same, "the settled status line");
  });

  it("follows the status and the review items the page sends", async () => {
    expect(await app.invoke("set_tray_status", { status: "Last synced 10:42" })).toEqual({ ok: true, value: null });
    const items = [
      pullRequest(1, "  Fix the snake_case __init__ loader  "),
      pullRequest(2, "x".repeat(61)),
      pullRequest(3, "   "),
      pullRequest(4, "Four"),
      pullRequest(5, "Five"),
      pullRequest(6, "Six, beyond the five shown"),
    ];
    expect(await app.invoke("set_tray_review_items", { items })).toEqual({ ok: true, value: null });
    expect(await menu(app)).toEqual([
      "status: Last synced 10:42 (disabled)",
      "---",
      "show: Show Kestrova",
      "settings: Settings",
      "sync-now: Sync now",
      "---",
      "review-header: Your turn - opens in browser (disabled)",
      "review-pr-0: acme/api #1: Fix the snake_case __init__ loader",
      `review-pr-1: acme/api #2: ${"x".repeat(60)}...`,
      "review-pr-2: acme/api #3",
      "review-pr-3: acme/api #4: Four",
      "review-pr-4: acme/api #5: Five",
      "---",
      "quit: Quit Kestrova",
    ]);

    // A bad item changes nothing; an empty list takes the header away again.
    const refused = await app.invoke("set_tray_review_items", { items: [{ ...pullRequest(7, "t"), number: -1 }] });
    expect(refused).toMatchObject({ ok: false, errorType: "string" });
    expect(await menu(app)).toHaveLength(14);
  });

  it("delivers Sync now and Settings to the page's listeners", async () => {
    await app.listen("tray-sync-now", "tray-open-settings");
    await click(app, "sync-now");
    await click(app, "settings");
    await waitFor(async () => ((await app.heard()).length === 2 ? true : undefined), "both events");
    expect(await app.heard()).toEqual(["tray-sync-now", "tray-open-settings"]);
  });

  it("opens a review item's address in the default browser", async () => {
    await click(app, "review-pr-3");
    await waitFor(async () => (openedUrls(app.dirs).length > 0 ? true : undefined), "the test browser");
    expect(openedUrls(app.dirs)).toEqual(["https://github.com/acme/api/pull/4"]);
  });

  // Xvfb has no StatusNotifier host, so no tray could bring a hidden window
  // back: the close only minimises it (hiding with a shown tray is tested on the host).
  it("keeps the window and the app on close without a StatusNotifier host; Show brings it forward", async () => {
    expect(await app.invoke("automation_close_main_window")).toEqual({ ok: true, value: null });
    await new Promise((resolve) => setTimeout(resolve, 500));
    expect(await visibility(app)).toBe("visible");
    expect(await app.invoke("mirror_dir_names")).toEqual({ ok: true, value: [] });
    await click(app, "sync-now");
    await waitFor(async () => ((await app.heard()).length === 3 ? true : undefined), "the third event");
    expect(app.exitStatus()).toBeNull();

    await click(app, "show");
    await waitForVisibility(app, "visible");
  });

  it("ends with status 0 on Quit, background mode or not", async () => {
    await lastCall(app, "automation_activate_tray_menu_item", { id: "quit" });
    expect(await waitForExit(app)).toBe(0);
  });
});

describe("the tray without background mode", () => {
  let app: RunningApp;

  beforeAll(async () => {
    app = await launchApp({ recordExitStatus: true });
    await app.ready();
  });

  afterAll(async () => {
    await app?.stop();
  });

  it("closing the window ends the app with status 0", async () => {
    expect(await app.invoke("set_background_mode", { enabled: false })).toEqual({ ok: true, value: null });
    expect(await app.invoke("set_background_mode", { enabled: "no" })).toMatchObject({ ok: false }); // stays off
    await lastCall(app, "automation_close_main_window");
    expect(await waitForExit(app)).toBe(0);
  });
});
