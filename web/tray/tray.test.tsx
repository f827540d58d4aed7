// @vitest-environment jsdom
import { QueryClientProvider } from "@tanstack/react-query";
import {
  RouterProvider,
  createMemoryHistory,
  createRootRoute,
  createRoute,
  createRouter,
  Outlet,
} from "@tanstack/react-router";
import { act, cleanup, render, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { standInDataLayer } from "../data-layer/testing/stand-in-layer";
import type { DataLayer } from "../data-layer/module";
import { createQueryClient } from "../hooks/query-client";
import type { ShellBridge } from "../edge/shell";
import { setBoardFilter } from "../client-state/board-filter";
import { buildReviewerInbox } from "../turn/inbox";
import { basePullRequest, viewer } from "../turn/testing/fixtures";
import { boardItem } from "../views/dashboard/testing/board-items";
import { createRunInBackgroundStore, runInBackgroundStorageKey } from "../client-state/run-in-background";
import { selectTrayReviewItems } from "./tray-items";
import { useTrayIntegration } from "../hooks/use-tray-integration";

afterEach(() => {
  cleanup();
  delete window.__KESTROVA_SHELL__;
  vi.restoreAllMocks();
});

function memoryStorage(initial: Record<string, string> = {}) {
  const values = new Map(Object.entries(initial));
  const writes: [string, string][] = [];
  return {
    writes,
    getItem: (key: string) => values.get(key) ?? null,
    setItem: (key: string, value: string) => {
      writes.push([key, value]);
      values.set(key, value);
    },
  };
}

describe("the run-in-background choice", () => {
  it.each([
    [undefined, true],
    ["true", true],
    ["false", false],
    ["False", true],
    ["0", true],
  ])("stored %s reads as %s", (stored, expected) => {
    const storage = memoryStorage(stored === undefined ? {} : { [runInBackgroundStorageKey]: stored });
    expect(createRunInBackgroundStore(storage).get()).toBe(expected);
  });

  it("writes only a change, and is on without storage", () => {
    const storage = memoryStorage();
    const store = createRunInBackgroundStore(storage);
    store.set(false);
    store.set(false);
    store.set(true);
    expect(storage.writes).toEqual([
      [runInBackgroundStorageKey, "false"],
      [runInBackgroundStorageKey, "true"],
    ]);
    expect(createRunInBackgroundStore(undefined).get()).toBe(true);
  });
});

describe("selectTrayReviewItems", () => {
  it("sends the five with the most unseen events, then the newer update, then repository and number", () => {
    const items = [
      boardItem(1, { unseenEventCount: 1 }),
      boardItem(2, { unseenEventCount: 5 }),
      boardItem(3, { unseenEventCount: 3, updatedAtIso: "2024-05-01T00:00:00Z" }),
      boardItem(4, { unseenEventCount: 3, updatedAtIso: "2024-05-02T00:00:00Z" }),
      boardItem(5, {
        unseenEventCount: 2,
        repository: "b/app",
        url: "https://github.com/b/app/pull/5",
        updatedAtIso: "x",
      }),
      boardItem(6, {
        unseenEventCount: 2,
        repository: "a/app",
        url: "https://github.com/a/app/pull/6",
        updatedAtIso: "2024-05-09T00:00:00Z",
      }),
    ];
    const before = items.map((item) => item.number);
    expect(selectTrayReviewItems(items).map((item) => item.number)).toEqual([2, 4, 3, 6, 5]);
    expect(items.map((item) => item.number)).toEqual(before);
    expect(Object.keys(selectTrayReviewItems(items)[0]!)).toEqual(["repository", "number", "title", "url"]);
  });

  it("puts an unanswered request before an overdue item and leaves out what is not open and on the user", () => {
    const items = [
      boardItem(1, { waitingUrgency: "overdue" }),
      boardItem(2, { unansweredReviewRequest: true }),
      boardItem(3, { waitingUrgency: "elevated" }),
      boardItem(4, { waitingOn: "author" }),
      boardItem(5, { waitingOn: "none" }),
      boardItem(6, { state: "merged" }),
    ];
    expect(selectTrayReviewItems(items).map((item) => item.number)).toEqual([2, 1, 3]);
    expect(selectTrayReviewItems([boardItem(4, { waitingOn: "author" })])).toEqual([]);
  });

  it.each([
    "javascript:alert(1)",
    "https://github.com/octo/other/pull/7",
    "https://github.com/octo/app/pull/7?x=1",
    "http://github.com/octo/app/pull/7",
  ])("never sends the address %s", (url) => {
    expect(selectTrayReviewItems([boardItem(7, { url }), boardItem(8)])).toEqual([
      { repository: "octo/app", number: 8, title: "Pull request 8", url: "https://github.com/octo/app/pull/8" },
    ]);
  });

  it("sends the pages of the configured Enterprise server on its own port, and no other port", () => {
    const items = [
      boardItem(7, { url: "https://ghe.corp.example:8443/octo/app/pull/7" }),
      boardItem(8, { url: "https://ghe.corp.example:9443/octo/app/pull/8" }),
    ];
    expect(selectTrayReviewItems(items, "https://ghe.corp.example:8443").map((item) => item.url)).toEqual([
      "https://ghe.corp.example:8443/octo/app/pull/7",
    ]);
    expect(selectTrayReviewItems(items)).toEqual([]);
  });
});

const inbox = buildReviewerInbox({
  viewer: { id: viewer, login: viewer },
  actors: [],
  pullRequests: [
    basePullRequest({
      requestedReviewerIds: [viewer],
      reviewRequests: [{ reviewerId: viewer, requestedAt: "2024-05-09T10:00:00Z" }],
    }),
  ],
  now: "2024-05-10T12:00:00Z",
});

function fakeShell(fail: Set<string> = new Set()) {
  const calls: [string, Record<string, unknown>][] = [];
  const handlers = new Map<number, (event: string) => void>();
  let nextId = 1;
  const shell: ShellBridge = {
    invoke: async (name, args) => {
      calls.push([name, args]);
      if (fail.has(name)) throw "The tray is gone.";
      if (name === "event:listen") return nextId++;
      return null;
    },
    addEventHandler: (id, handler) => void handlers.set(id, handler),
    removeEventHandler: (id) => void handlers.delete(id),
  };
  window.__KESTROVA_SHELL__ = shell;
  return { calls, emit: () => handlers.forEach((handler) => handler("tray-open-settings")), handlers };
}

function Mounted() {
  useTrayIntegration();
  return <Outlet />;
}

function mount() {
  setBoardFilter("");
  standInDataLayer({
    getDesktopSyncStatus: async () => ({}),
    getDesktopReviewerInbox: async () => inbox,
    getDesktopBoardState: async () => ({ localQueueState: { "github:octo~app:1": {} } }),
    getDesktopAttentionSettings: async () => ({ elevatedAfterHours: 24, overdueAfterHours: 72 }),
    getDesktopAiTurnVerdicts: async () => {
      throw new Error("getDesktopAiTurnVerdicts is not available yet.");
    },
  } as unknown as Partial<DataLayer>);
  const root = createRootRoute({ component: Mounted });
  const routeTree = root.addChildren([
    createRoute({ getParentRoute: () => root, path: "/", component: () => null }),
    createRoute({ getParentRoute: () => root, path: "/settings", component: () => null }),
  ]);
  const router = createRouter({ routeTree, history: createMemoryHistory({ initialEntries: ["/"] }) });
  const view = render(
    <QueryClientProvider client={createQueryClient()}>
      <RouterProvider router={router} />
    </QueryClientProvider>,
  );
  return { router, view };
}

describe("useTrayIntegration", () => {
  it("sends background mode, the status line and the items, and opens the settings on the tray's ask", async () => {
    const shell = fakeShell();
    const { router, view } = mount();
    await waitFor(() => expect(shell.calls.some(([name]) => name === "set_tray_review_items")).toBe(true));
    await waitFor(() =>
      expect(shell.calls.filter(([name]) => name === "set_tray_status").at(-1)?.[1]).toEqual({
        status: "Not synced yet",
      }),
    );
    expect(shell.calls.find(([name]) => name === "set_background_mode")?.[1]).toEqual({ enabled: true });
    expect(shell.calls.find(([name]) => name === "set_tray_review_items")?.[1]).toEqual({
      items: [
        { repository: "octo/app", number: 1, title: "Fix the parser", url: "https://github.com/octo/app/pull/1" },
      ],
    });
    expect(shell.calls.find(([name]) => name === "event:listen")?.[1]).toEqual({ event: "tray-open-settings" });
    await act(async () => shell.emit());
    await waitFor(() => expect(router.state.location.pathname).toBe("/settings"));
    view.unmount();
    await waitFor(() => expect(shell.calls.some(([name]) => name === "event:unlisten")).toBe(true));
    expect(shell.handlers.size).toBe(0);
  });

  it("warns once per rejected command and goes on", async () => {
    const shell = fakeShell(new Set(["set_background_mode", "set_tray_status", "set_tray_review_items"]));
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    mount();
    await waitFor(() => expect(warn.mock.calls.map((call) => call[0])).toContain("could not update tray review items"));
    const messages = warn.mock.calls.map((call) => call[0]);
    expect(messages).toContain("could not apply background mode");
    expect(messages).toContain("could not update tray status");
    expect((warn.mock.calls.find((call) => call[0] === "could not apply background mode")?.[1] as Error).message).toBe(
      "The tray is gone.",
    );
    expect(shell.calls.length).toBeGreaterThan(0);
  });

  it("sends nothing and listens to nothing outside the desktop shell", async () => {
    // Any command tried outside the shell would fail and warn.
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const { router } = mount();
    await waitFor(() => expect(router.state.status).toBe("idle"));
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(warn).not.toHaveBeenCalled();
  });
});
