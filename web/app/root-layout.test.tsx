// @vitest-environment jsdom
import { QueryClientProvider } from "@tanstack/react-query";
import { RouterProvider, createMemoryHistory } from "@tanstack/react-router";
import { cleanup, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it } from "vitest";
import { standInDataLayer } from "../data-layer/testing/stand-in-layer";
import type { DataLayer } from "../data-layer/module";
import { createQueryClient } from "../hooks/query-client";
import { shouldRedirectToOnboarding } from "./root-layout";
import { newerStoreErrorName, newerStoreText } from "../store/open";
import { storeFailureHeading } from "../views/startup/store-status";
import { createAppRouter } from "./routes";
// Loaded on first use by the page; imported here so a first visit does not wait on their transform.
import "../views/onboarding/onboarding-page";
import "../views/settings/settings-page";
import { buildReviewerInbox } from "../turn/inbox";

afterEach(cleanup);

function never<T>(): Promise<T> {
  return new Promise(() => undefined);
}

const emptyInbox = buildReviewerInbox({
  viewer: { id: "mona", login: "mona" },
  actors: [],
  pullRequests: [],
  now: "2024-05-10T12:00:00Z",
});
const notYet = (name: string) => async () => {
  throw new Error(`${name} is not available yet.`);
};

const idleSync = {
  getDesktopStoreNotice: async () => undefined,
  syncDesktopGithubData: async () => ({ status: "no-credentials" }),
  getDesktopSyncStatus: async () => ({}),
  getDesktopReviewerInbox: async () => emptyInbox,
  getDesktopBoardState: async () => ({ localQueueState: {} }),
  getDesktopAttentionSettings: async () => ({ elevatedAfterHours: 24, overdueAfterHours: 72 }),
  getDesktopAiTurnVerdicts: notYet("getDesktopAiTurnVerdicts"),
  getDesktopAiSettings: notYet("getDesktopAiSettings"),
  visitDesktopInsights: async () => ({}),
};

function renderAt(path: string, layer: Partial<Record<keyof DataLayer, (...args: never[]) => unknown>>) {
  standInDataLayer({ ...idleSync, ...layer } as unknown as Partial<DataLayer>);
  const router = createAppRouter(createMemoryHistory({ initialEntries: [path] }));
  render(
    <QueryClientProvider client={createQueryClient()}>
      <RouterProvider router={router} />
    </QueryClientProvider>,
  );
  return router;
}

const onboarded = async () => ({ completed: true });
const status = (tokenConfigured: boolean) => async () => ({ repositories: [], tokenConfigured, storage: "stronghold" });

describe("shouldRedirectToOnboarding", () => {
  it.each([
    ["/", false, false, true],
    ["/", undefined, false, true],
    ["/", true, false, false],
    ["/", false, true, false],
    ["/pull-requests/github:acme~api:1", false, false, true],
    ["/settings", false, false, false],
    ["/onboarding", false, false, false],
  ])("%s with token %s while loading %s → %s", (pathname, tokenConfigured, isLoading, expected) => {
    expect(shouldRedirectToOnboarding({ pathname, tokenConfigured, isLoading })).toBe(expected);
  });
});

describe("RootLayout", () => {
  it.each([
    {
      name: "a folder that cannot be written",
      sentence: "Kestrova cannot write to its data folder /data (Permission denied): make that folder writable.",
      errorName: "Error",
      canRetry: true,
    },
    { name: "a store of a newer version", sentence: newerStoreText, errorName: newerStoreErrorName, canRetry: false },
  ])(
    "puts a store that did not open in place of every view, without a redirect: $name",
    async ({ sentence, errorName, canRetry }) => {
      const failed = async () => {
        throw Object.assign(new Error(sentence), { name: errorName });
      };
      const router = renderAt("/", {
        getDesktopStoreNotice: failed,
        getDesktopOnboardingState: failed,
        getDesktopGithubSettingsStatus: failed,
      });
      expect(await screen.findByRole("heading", { level: 1, name: storeFailureHeading })).toBeTruthy();
      expect(screen.getByRole("alert").textContent).toBe(sentence);
      expect(screen.queryByRole("button", { name: "Retry" })).toBeNull();
      expect(screen.queryByRole("button", { name: "Try again" }) !== null).toBe(canRetry);
      await new Promise((resolve) => setTimeout(resolve, 20));
      expect(router.state.location.pathname).toBe("/");
    },
  );

  it("tells what this start did with a damaged store until it is dismissed", async () => {
    renderAt("/settings", {
      getDesktopStoreNotice: async () => "The local database could not be read (file is not a database).",
      getDesktopOnboardingState: onboarded,
      getDesktopGithubSettingsStatus: status(true),
    });
    expect((await screen.findByText(/could not be read/)).closest("[role=status]")).not.toBeNull();
    await userEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    await waitFor(() => expect(screen.queryByText(/could not be read/)).toBeNull());
  });

  it("sends / to /onboarding without a token, and keeps /settings", async () => {
    const router = renderAt("/", {
      getDesktopOnboardingState: onboarded,
      getDesktopGithubSettingsStatus: status(false),
    });
    await waitFor(() => expect(router.state.location.pathname).toBe("/onboarding"));
    expect(
      await screen.findByRole("heading", { name: "An AI dashboard for the pull requests you review" }),
    ).toBeTruthy();
    cleanup();
    const stays = renderAt("/settings", {
      getDesktopOnboardingState: onboarded,
      getDesktopGithubSettingsStatus: status(false),
    });
    expect(await screen.findByRole("heading", { level: 1, name: "Settings" })).toBeTruthy();
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(stays.state.location.pathname).toBe("/settings");
  });

  it("renders the current route and does not redirect while a root query is loading", async () => {
    const router = renderAt("/", { getDesktopOnboardingState: onboarded, getDesktopGithubSettingsStatus: never });
    expect(await screen.findByRole("heading", { name: "Dashboard", level: 1 })).toBeTruthy();
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(router.state.location.pathname).toBe("/");
    expect(screen.getByRole("link", { name: "Kestrova home" }).getAttribute("href")).toBe("/");
    expect(screen.getByRole("link", { name: "Settings" }).getAttribute("href")).toBe("/settings");
  });

  it("opens the dashboard with a skip link to the board as its first Tab stop, and none on Settings", async () => {
    renderAt("/", { getDesktopOnboardingState: onboarded, getDesktopGithubSettingsStatus: status(true) });
    await screen.findByRole("heading", { name: "Dashboard", level: 1 });
    (document.activeElement as HTMLElement | null)?.blur();
    await userEvent.tab();
    const skip = screen.getByRole("link", { name: "Skip to the board" });
    expect(document.activeElement).toBe(skip);
    // Without a board drawn yet, the link leads to the page's heading rather than nowhere.
    await userEvent.keyboard("{Enter}");
    expect(document.activeElement).toBe(screen.getByRole("heading", { name: "Dashboard", level: 1 }));
    const board = document.createElement("section");
    board.id = "board";
    board.tabIndex = -1;
    document.querySelector("main")!.append(board);
    skip.focus();
    await userEvent.keyboard("{Enter}");
    expect(document.activeElement).toBe(board);
    board.remove();
    cleanup();
    renderAt("/settings", { getDesktopOnboardingState: onboarded, getDesktopGithubSettingsStatus: status(true) });
    await screen.findByRole("heading", { level: 1, name: "Settings" });
    expect(screen.queryByRole("link", { name: "Skip to the board" })).toBeNull();
  });

  it("shows a failed root query with its sentence and Retry, which fetches both again", async () => {
    let onboardingCalls = 0;
    let settingsCalls = 0;
    renderAt("/", {
      getDesktopOnboardingState: async () => {
        onboardingCalls++;
        throw new Error("The local database could not be opened.");
      },
      getDesktopGithubSettingsStatus: async () => {
        settingsCalls++;
        return { repositories: [], tokenConfigured: true, storage: "stronghold" };
      },
    });
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toContain("The local database could not be opened.");
    await userEvent.click(screen.getByRole("button", { name: "Retry" }));
    await waitFor(() => expect([onboardingCalls, settingsCalls]).toEqual([2, 2]));
  });

  it("gives a plain-text failure the frame's own sentence, and shows no error line on /settings", async () => {
    const failing = async () => {
      throw "Host command not found";
    };
    renderAt("/", { getDesktopOnboardingState: failing, getDesktopGithubSettingsStatus: status(true) });
    expect((await screen.findByRole("alert")).textContent).toContain("Could not load local app state.");
    cleanup();
    renderAt("/settings", { getDesktopOnboardingState: failing, getDesktopGithubSettingsStatus: status(true) });
    expect(await screen.findByRole("heading", { level: 1, name: "Settings" })).toBeTruthy();
    await new Promise((resolve) => setTimeout(resolve, 20));
    // The settings cards report their own failures; the frame's line stays away.
    expect(screen.queryByText("Could not load local app state.")).toBeNull();
  });
});
