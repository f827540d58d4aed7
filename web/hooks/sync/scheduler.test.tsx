// @vitest-environment jsdom
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { standInDataLayer } from "../../data-layer/testing/stand-in-layer";
import type { DataLayer } from "../../data-layer/module";
import { createQueryClient } from "../query-client";
import { setBoardFilter } from "../../client-state/board-filter";
import type { SyncRequest, SyncResult } from "../../github/sync";
import type { SyncStatus } from "../../store/read-models";
import { syncStatusLabel, traySyncStatusLabel } from "./labels";
import { addSyncListener } from "./sync-listeners";
import { nextSyncDelay, useGithubSyncScheduler } from "./use-github-sync-scheduler";
import { afterSync } from "./use-sync-mutation";
import { useSyncStatus } from "./use-sync-status";

// A host bridge whose events the test fires.
function installShell() {
  const handlers = new Map<number, { event: string; handler: () => void }>();
  let nextId = 1;
  window.__KESTROVA_SHELL__ = {
    invoke: async (name, args) => {
      if (name === "event:listen") return nextId++;
      return null;
    },
    addEventHandler: (id, handler) => handlers.set(id, { event: "", handler: () => handler("") }),
    removeEventHandler: (id) => handlers.delete(id),
  };
  // Listener ids are handed out in subscription order: tick first, then the tray.
  return {
    fire: (id: number) => handlers.get(id)?.handler(),
    count: () => handlers.size,
  };
}

interface PendingSync {
  request: SyncRequest;
  resolve: (result: SyncResult) => void;
  reject: (error: unknown) => void;
}

function syncRecorder(status: () => SyncStatus = () => ({ lastSyncedAt: "2026-12-16T10:00:00Z" })) {
  const calls: PendingSync[] = [];
  const layer = {
    syncDesktopGithubData: (request: SyncRequest) =>
      new Promise<SyncResult>((resolve, reject) => calls.push({ request, resolve, reject })),
    getDesktopSyncStatus: async () => status(),
  };
  standInDataLayer(layer as unknown as Partial<DataLayer>);
  return calls;
}

function wrapperFor(client: QueryClient) {
  return ({ children }: { children: ReactNode }) => (
    <QueryClientProvider client={client}>{children}</QueryClientProvider>
  );
}

// Lets the promise chains of the loader, the mutation and the loop run.
const settle = () =>
  act(async () => {
    for (let i = 0; i < 5; i++) await vi.advanceTimersByTimeAsync(0);
  });

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(Math, "random").mockReturnValue(0.5);
  setBoardFilter("");
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  delete window.__KESTROVA_SHELL__;
});

describe("nextSyncDelay", () => {
  it.each([
    [0, 300_000],
    [0.5, 315_000],
    [0.99999, 329_999],
  ])("random %s → %s ms", (random, delay) => {
    expect(nextSyncDelay(() => random)).toBe(delay);
  });
});

describe("useGithubSyncScheduler", () => {
  it("syncs at mount, on the timer, on focus, on becoming visible, on the tick and on Sync now", async () => {
    const shell = installShell();
    const calls = syncRecorder();
    renderHook(() => useGithubSyncScheduler(), { wrapper: wrapperFor(createQueryClient()) });
    await settle();
    const finish = async () => {
      calls[calls.length - 1]!.resolve({ status: "already-fresh" });
      await settle();
    };
    expect(calls.map((c) => c.request)).toEqual([{}]);
    await finish();

    await act(async () => vi.advanceTimersByTime(314_999));
    expect(calls).toHaveLength(1);
    await act(async () => vi.advanceTimersByTime(1));
    await settle();
    expect(calls).toHaveLength(2);
    await finish();

    window.dispatchEvent(new Event("focus"));
    await settle();
    expect(calls).toHaveLength(3);
    await finish();

    Object.defineProperty(document, "visibilityState", { value: "hidden", configurable: true });
    document.dispatchEvent(new Event("visibilitychange"));
    await settle();
    expect(calls).toHaveLength(3);
    Object.defineProperty(document, "visibilityState", { value: "visible", configurable: true });
    document.dispatchEvent(new Event("visibilitychange"));
    await settle();
    expect(calls).toHaveLength(4);
    await finish();

    expect(shell.count()).toBe(2);
    shell.fire(1);
    await settle();
    expect(calls[4]!.request).toEqual({});
    await finish();
    shell.fire(2);
    await settle();
    expect(calls[5]!.request).toEqual({ force: true });
    await finish();
  });

  it("hands every trigger during a sync to the data layer, whose gate joins the run in flight", async () => {
    const shell = installShell();
    const calls = syncRecorder();
    renderHook(() => useGithubSyncScheduler(), { wrapper: wrapperFor(createQueryClient()) });
    await settle();
    expect(calls).toHaveLength(1);
    window.dispatchEvent(new Event("focus"));
    shell.fire(2);
    shell.fire(1);
    await settle();
    expect(calls.map((c) => c.request)).toEqual([{}, {}, { force: true }, {}]);
    // A failed sync ends nothing: the next trigger asks again.
    calls[0]!.reject(new Error("GitHub is unreachable."));
    await settle();
    window.dispatchEvent(new Event("focus"));
    await settle();
    expect(calls).toHaveLength(5);
  });

  it("restarts with the new filter at once, and causes no sync storm while the filter stays", async () => {
    installShell();
    const calls = syncRecorder();
    const { rerender } = renderHook(() => useGithubSyncScheduler(), { wrapper: wrapperFor(createQueryClient()) });
    await settle();
    calls[0]!.resolve({ status: "already-fresh" });
    await settle();
    for (let i = 0; i < 5; i++) rerender();
    await settle();
    expect(calls).toHaveLength(1);

    await act(async () => vi.advanceTimersByTime(200_000));
    act(() => setBoardFilter("  is:open involves:@me  "));
    await settle();
    expect(calls.map((c) => c.request)).toEqual([{}, { githubSearchQuery: "is:open involves:@me" }]);
    calls[1]!.resolve({ status: "already-fresh" });
    await settle();
    // The timer starts again from zero with a fresh delay.
    await act(async () => vi.advanceTimersByTime(314_999));
    expect(calls).toHaveLength(2);
    await act(async () => vi.advanceTimersByTime(1));
    await settle();
    expect(calls).toHaveLength(3);
  });

  it("outside the desktop shell listens for no host events", async () => {
    const calls = syncRecorder();
    const { unmount } = renderHook(() => useGithubSyncScheduler(), { wrapper: wrapperFor(createQueryClient()) });
    await settle();
    expect(calls).toHaveLength(1);
    calls[0]!.resolve({ status: "no-credentials" });
    await settle();
    unmount();
    window.dispatchEvent(new Event("focus"));
    await act(async () => vi.advanceTimersByTime(400_000));
    expect(calls).toHaveLength(1);
  });
});

describe("after a sync", () => {
  it.each([
    ["no-credentials", false, false],
    ["already-fresh", false, true],
    ["synced", true, true],
  ] as const)("%s: invalidates %s, calls the listeners %s", async (status, invalidates, listens) => {
    const client = createQueryClient();
    const keys = [["reviewer-inbox", ""], ["pull-request", "x"], ["board-state"], ["sync-status"], ["github-settings"]];
    for (const key of keys) client.setQueryData(key, 1);
    const order: string[] = [];
    const invalidate = client.invalidateQueries.bind(client);
    vi.spyOn(client, "invalidateQueries").mockImplementation(async (filters) => {
      order.push(`invalidate ${String(filters?.queryKey?.[0])}`);
      return invalidate(filters);
    });
    const stop = addSyncListener((result) => order.push(`listener ${result.status}`));
    await afterSync(client, { status });
    stop();
    const stale = keys.filter((key) => client.getQueryState(key)?.isInvalidated).map((key) => key[0]);
    expect(stale).toEqual(invalidates ? ["reviewer-inbox", "pull-request", "board-state", "sync-status"] : []);
    expect(order.filter((entry) => entry.startsWith("listener"))).toEqual(listens ? [`listener ${status}`] : []);
    if (invalidates) expect(order.at(-1)).toBe("listener synced");
  });

  it("runs each listener on its own: one that throws is logged and the others still run", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const heard: string[] = [];
    const stops = [
      addSyncListener(() => {
        throw new Error("listener broke");
      }),
      addSyncListener(async () => {
        throw new Error("async listener broke");
      }),
      addSyncListener((result) => heard.push(result.status)),
    ];
    await expect(afterSync(createQueryClient(), { status: "already-fresh" })).resolves.toBeUndefined();
    await Promise.resolve();
    for (const stop of stops) stop();
    expect(heard).toEqual(["already-fresh"]);
    expect(warn.mock.calls.map((call) => String(call[0]))).toEqual([
      "an after-sync listener failed: listener broke",
      "an after-sync listener failed: async listener broke",
    ]);
  });
});

describe("useSyncStatus", () => {
  it("shows syncing, then the error of the latest sync; syncQuery rejects with it", async () => {
    const calls = syncRecorder();
    const client = createQueryClient();
    const { result } = renderHook(() => useSyncStatus(), { wrapper: wrapperFor(client) });
    await settle();
    expect(result.current.lastSyncedAt).toBe("2026-12-16T10:00:00Z");
    act(() => result.current.syncNow());
    await settle();
    expect(result.current.isSyncing).toBe(true);
    expect(calls[0]!.request).toEqual({ force: true });
    calls[0]!.reject(new Error("Bad credentials."));
    await settle();
    expect(result.current.isSyncing).toBe(false);
    expect((result.current.syncError as Error).message).toBe("Bad credentials.");

    let outcome: Promise<SyncResult> | undefined;
    act(() => {
      outcome = result.current.syncQuery("is:pr ");
    });
    await settle();
    expect(calls[1]!.request).toEqual({ githubSearchQuery: "is:pr", force: true });
    expect(result.current.syncError).toBeUndefined();
    calls[1]!.reject(new Error("Search failed."));
    await expect(outcome).rejects.toThrow("Search failed.");
  });

  it("says the newest failure the store did not record, a recorded one first, until a sync succeeds", async () => {
    let status: SyncStatus = { lastSyncedAt: "2026-12-16T10:00:00Z" };
    const calls = syncRecorder(() => status);
    const client = createQueryClient();
    const { result } = renderHook(() => useSyncStatus(), { wrapper: wrapperFor(client) });
    await settle();
    // The settings could not be read, so no run began and the store says the last one succeeded.
    const stopped = "Kestrova's database stopped a statement that ran for more than 10 s, which none of its own do.";
    act(() => result.current.syncNow());
    await settle();
    calls[0]!.reject(new Error(stopped));
    await settle();
    expect(result.current.lastFailure).toEqual({
      message: stopped,
      kind: "other",
      failedAt: expect.stringMatching(/^\d{4}-\d\d-\d\dT/),
      githubSearchQuery: "",
    });
    expect(result.current.lastSyncedAt).toBe("2026-12-16T10:00:00Z");

    // A failed run's sentence keeps its kind and its filter.
    act(() => setBoardFilter("is:pr"));
    act(() => result.current.syncNow());
    await settle();
    calls[1]!.reject(Object.assign(new Error("GitHub refused the saved token."), { kind: "connection" }));
    await settle();
    expect(result.current.lastFailure).toMatchObject({ kind: "connection", githubSearchQuery: "is:pr" });

    const recorded = {
      message: "GitHub's server failed (HTTP 502); the next sync retries.",
      kind: "server" as const,
      failedAt: "2026-12-16T10:05:00Z",
      githubSearchQuery: "is:pr",
    };
    status = { lastSyncedAt: "2026-12-16T10:00:00Z", lastFailure: recorded };
    await act(() => client.invalidateQueries());
    await settle();
    expect(result.current.lastFailure).toEqual(recorded);

    status = { lastSyncedAt: "2026-12-16T10:10:00Z" };
    act(() => result.current.syncNow());
    await settle();
    calls[2]!.resolve({ status: "synced" });
    await settle();
    expect(result.current.lastFailure).toBeUndefined();
  });

  // The store's answer for a failed run it kept no sentence of, beside a recorded one.
  const generic = {
    message: "The last sync with GitHub failed; the next sync tries again.",
    kind: "other" as const,
    failedAt: "2026-12-16T10:05:00Z",
    githubSearchQuery: "",
    generic: true as const,
  };
  const recorded = {
    ...generic,
    message: "GitHub's server failed (HTTP 502); the next sync retries.",
    generic: undefined,
  };
  const unreachable = Object.assign(new Error("Kestrova could not reach GitHub."), { kind: "connection" });
  it.each([
    // A damaged store lost the record's table, not the run's: this page's sync has the sentence.
    {
      state: "a run without its sentence, failed in this page",
      stored: generic,
      failed: unreachable,
      shown: unreachable.message,
    },
    {
      state: "a run without its sentence, from before this page",
      stored: generic,
      failed: undefined,
      shown: generic.message,
    },
    { state: "a recorded run, failed in this page", stored: recorded, failed: unreachable, shown: recorded.message },
  ])("says the true sentence of $state", async ({ stored, failed, shown }) => {
    const calls = syncRecorder(() => ({ lastFailure: stored }));
    const client = createQueryClient();
    const { result } = renderHook(() => useSyncStatus(), { wrapper: wrapperFor(client) });
    await settle();
    if (failed) {
      act(() => result.current.syncNow());
      await settle();
      calls[0]!.reject(failed);
      await settle();
    }
    expect(result.current.lastFailure?.message).toBe(shown);
  });

  it("keeps the latest sync of each caller, not one record per sync", async () => {
    const calls = syncRecorder();
    const client = createQueryClient();
    const { result } = renderHook(() => [useSyncStatus(), useSyncStatus()], { wrapper: wrapperFor(client) });
    await settle();
    for (let sync = 0; sync < 20; sync += 1) {
      act(() => result.current[sync % 2]!.syncNow());
      await settle();
      calls[sync]!.resolve({ status: sync === 19 ? "already-fresh" : "synced" });
      await settle();
    }
    expect(client.getMutationCache().getAll()).toHaveLength(2);
    calls.length = 0;
    act(() => result.current[0]!.syncNow());
    await settle();
    calls[0]!.reject(new Error("Bad credentials."));
    await settle();
    expect((result.current[1]!.syncError as Error).message).toBe("Bad credentials.");
  });
});

describe("sync status labels", () => {
  const last = "2026-12-16T10:00:00.000Z";
  const at = (ms: number) => new Date(Date.parse(last) + ms);
  it.each([
    [59_000, "synced just now"],
    [60_000, "synced 1m ago"],
    [59 * 60_000, "synced 59m ago"],
    [60 * 60_000, "synced 1h ago"],
    [(23 * 60 + 59) * 60_000, "synced 23h ago"],
    [24 * 3_600_000, "synced 1d ago"],
    [-3_600_000, "synced just now"],
  ])("header %s ms after the last sync: %s", (ms, text) => {
    expect(syncStatusLabel({ isSyncing: false, lastSyncedAt: last, tokenConfigured: true, now: at(ms) })).toBe(text);
  });

  it.each([
    [30_000, "last synced just now"],
    [3 * 3_600_000, "last synced 3h ago"],
    [2 * 24 * 3_600_000, "last synced 2d ago"],
  ])("header %s ms after the last success, the newest run failed: %s", (ms, text) => {
    expect(
      syncStatusLabel({ isSyncing: false, lastSyncedAt: last, tokenConfigured: true, lastFailed: true, now: at(ms) }),
    ).toBe(text);
    // While a sync runs, or before any success, the failure changes nothing.
    expect(syncStatusLabel({ isSyncing: true, lastSyncedAt: last, tokenConfigured: true, lastFailed: true })).toBe(
      "syncing with GitHub…",
    );
    expect(syncStatusLabel({ isSyncing: false, tokenConfigured: true, lastFailed: true })).toBe("not synced yet");
  });

  it("follows the order of its rules", () => {
    expect(syncStatusLabel({ isSyncing: true, tokenConfigured: false, isStatusLoading: true })).toBe(
      "syncing with GitHub…",
    );
    expect(syncStatusLabel({ isSyncing: false, tokenConfigured: false, isStatusLoading: true })).toBe(
      "checking recent syncs…",
    );
    expect(syncStatusLabel({ isSyncing: false, lastSyncedAt: last, tokenConfigured: false })).toBe("local data only");
    expect(syncStatusLabel({ isSyncing: false, tokenConfigured: true })).toBe("not synced yet");
  });

  it("gives the tray its line", () => {
    expect(traySyncStatusLabel({ isSyncing: true, lastSyncedAt: last })).toBe("Syncing with GitHub…");
    expect(traySyncStatusLabel({ isSyncing: false })).toBe("Not synced yet");
    const line = traySyncStatusLabel({ isSyncing: false, lastSyncedAt: last });
    expect(line).toMatch(/^Last synced \d{1,2}:00/);
    expect(line).not.toMatch(/:00:00/);
  });

  it("says in the tray that the sync failed, and how long ago, until a sync succeeds", () => {
    const failedAt = "2024-05-10T12:00:00.000Z";
    const now = Date.parse(failedAt) + 3 * 60_000;
    expect(traySyncStatusLabel({ isSyncing: false, lastSyncedAt: last, failedAt, now })).toBe("Sync failed · 3m ago");
    expect(traySyncStatusLabel({ isSyncing: false, failedAt, now: Date.parse(failedAt) })).toBe(
      "Sync failed · just now",
    );
    expect(traySyncStatusLabel({ isSyncing: true, failedAt, now })).toBe("Syncing with GitHub…");
  });

  it("never calls pull requests fresh that the last sync could not refresh, and says why a sync waits", () => {
    const partly =
      "Synced, but 2 pull requests could not be refreshed: GitHub's server failed (HTTP 502); the next sync tries again.";
    const base = { isSyncing: false, lastSyncedAt: last, tokenConfigured: true, now: at(0) };
    expect(syncStatusLabel({ ...base, notRefreshed: 2 })).toBe("synced just now, except 2 pull requests");
    expect(syncStatusLabel({ ...base, notRefreshed: 1 })).toBe("synced just now, except 1 pull request");
    const waiting = "GitHub did not answer; trying again in 4 s";
    expect(syncStatusLabel({ ...base, isSyncing: true, retryNotice: waiting })).toBe(waiting);
    expect(traySyncStatusLabel({ isSyncing: false, lastSyncedAt: last, partialMessage: partly })).toBe(partly);

    const failedAt = "2024-05-10T12:00:00.000Z";
    const limited = "GitHub's rate limit is used up until 13:00; Kestrova syncs again after that.";
    expect(
      traySyncStatusLabel({ isSyncing: false, failedAt, failureMessage: limited, now: Date.parse(failedAt) }),
    ).toBe(`Sync failed · just now: ${limited}`);
  });
});
