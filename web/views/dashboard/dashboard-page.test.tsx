// @vitest-environment jsdom
import { QueryClientProvider } from "@tanstack/react-query";
import { RouterProvider, createMemoryHistory } from "@tanstack/react-router";
import { cleanup, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it } from "vitest";
import { standInDataLayer } from "../../data-layer/testing/stand-in-layer";
import type { DataLayer } from "../../data-layer/module";
import { createQueryClient } from "../../hooks/query-client";
import { createAppRouter } from "../../app/routes";
import { setBoardFilter } from "../../turn/board-filter";
import { buildReviewerInbox } from "../../turn/inbox";
import { basePullRequest, viewer } from "../../turn/testing/fixtures";

afterEach(cleanup);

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

const notYet = (name: string) => async () => {
  throw new Error(`${name} is not available yet.`);
};

function renderDashboard(layer: Partial<Record<keyof DataLayer, unknown>>) {
  setBoardFilter("");
  standInDataLayer({
    getDesktopOnboardingState: async () => ({ completed: true }),
    getDesktopStoreNotice: async () => null,
    getDesktopGithubSettingsStatus: async () => ({ repositories: [], tokenConfigured: true, storage: "stronghold" }),
    syncDesktopGithubData: async () => ({ status: "skipped" }),
    getDesktopSyncStatus: async () => ({ lastSyncedAt: new Date(Date.now() - 3.5 * 60_000).toISOString() }),
    getDesktopReviewerInbox: async () => inbox,
    getDesktopBoardState: async () => ({ localQueueState: { "github:octo~app:1": {} } }),
    getDesktopAttentionSettings: async () => ({ elevatedAfterHours: 24, overdueAfterHours: 72 }),
    getDesktopAiTurnVerdicts: notYet("getDesktopAiTurnVerdicts"),
    getDesktopAiSettings: notYet("getDesktopAiSettings"),
    getDesktopAiDashboard: notYet("getDesktopAiDashboard"),
    visitDesktopInsights: async () => ({}),
    ...layer,
  } as Partial<DataLayer>);
  const router = createAppRouter(createMemoryHistory({ initialEntries: ["/"] }));
  render(
    <QueryClientProvider client={createQueryClient()}>
      <RouterProvider router={router} />
    </QueryClientProvider>,
  );
}

describe("DashboardPage", () => {
  it("shows the busy placeholder until the board loads, then the board with its sync label", async () => {
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    renderDashboard({
      getDesktopBoardState: async () => (await gate, { localQueueState: { "github:octo~app:1": {} } }),
    });
    const placeholder = await screen.findByLabelText("Loading the dashboard");
    expect(placeholder.getAttribute("aria-busy")).toBe("true");
    release();
    expect(await screen.findByRole("heading", { level: 1, name: "Dashboard" })).toBeTruthy();
    expect(await screen.findByText("· synced 3m ago")).toBeTruthy();
    expect(screen.getByRole("article", { name: "octo/app #1" })).toBeTruthy();
    expect(screen.queryByLabelText("Loading the dashboard")).toBeNull();
  });

  it("shows one failure with one Retry when the frame's reads fail with the board's, and Retry brings both back", async () => {
    let failing = true;
    const broken = (answer: unknown) => async () => {
      if (failing) throw new Error("The local database could not be read.");
      return answer;
    };
    renderDashboard({
      getDesktopOnboardingState: broken({ completed: true }),
      getDesktopReviewerInbox: broken(inbox),
    });
    await waitFor(() => expect(screen.getAllByRole("alert")).toHaveLength(1));
    expect(screen.getAllByText("The local database could not be read.")).toHaveLength(1);
    expect(screen.getAllByRole("button", { name: "Retry" })).toHaveLength(1);
    failing = false;
    await userEvent.click(screen.getByRole("button", { name: "Retry" }));
    await waitFor(() => expect(screen.getByRole("article", { name: "octo/app #1" })).toBeTruthy());
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("shows a failed inbox with its sentence and Retry, which loads the board", async () => {
    let calls = 0;
    renderDashboard({
      getDesktopReviewerInbox: async () => {
        calls += 1;
        if (calls === 1) throw new Error("The local database could not be read.");
        return inbox;
      },
    });
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toContain("The local database could not be read.");
    expect(screen.queryByLabelText("Loading the dashboard")).toBeNull();
    // The header, its sync button and the filter form stay; one box, one Retry.
    expect(screen.getByRole("heading", { level: 1, name: "Dashboard" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Sync with GitHub now" })).toBeTruthy();
    expect(screen.getByRole("searchbox", { name: "GitHub review search query" })).toBeTruthy();
    expect(screen.getAllByRole("alert")).toHaveLength(1);
    expect(screen.getAllByRole("button", { name: "Retry" })).toHaveLength(1);
    await userEvent.click(screen.getByRole("button", { name: "Retry" }));
    await waitFor(() => expect(screen.getByRole("article", { name: "octo/app #1" })).toBeTruthy());
  });
});
