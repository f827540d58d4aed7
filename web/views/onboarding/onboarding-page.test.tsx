// @vitest-environment jsdom
import { cleanup, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getBoardFilter, setBoardFilter } from "../../client-state/board-filter";
import { renderRoute } from "../../app/testing/render-route";

afterEach(cleanup);
beforeEach(() => setBoardFilter(""));

const noToken = async () => ({
  repositories: ["acme/api"],
  viewerLogin: "mona",
  tokenConfigured: false,
  storage: "stronghold",
});
const withToken = async () => ({
  repositories: ["acme/api"],
  viewerLogin: "mona",
  tokenConfigured: true,
  storage: "stronghold",
});

async function nextTo(lastSlide: number) {
  for (let i = 1; i < lastSlide; i++) await userEvent.click(screen.getByRole("button", { name: "Next" }));
}

describe("the intro slides", () => {
  it("lead a first run through five slides to the setup without writing anything", async () => {
    const save = vi.fn(async (state: unknown) => state);
    renderRoute("/onboarding", { saveDesktopOnboardingState: save });
    expect(
      await screen.findByRole("heading", { name: "An AI dashboard for the pull requests you review" }),
    ).toBeTruthy();
    expect(screen.getByText("Step 1 of 5")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Skip intro" })).toBeTruthy();
    expect((screen.getByRole("button", { name: "Back" }) as HTMLButtonElement).disabled).toBe(true);
    expect(
      within(screen.getByRole("group", { name: "Slide progress" })).getAllByText("", { selector: "span" }),
    ).toHaveLength(5);

    await nextTo(5);
    expect(screen.getByRole("heading", { name: "A few details start your board" })).toBeTruthy();
    expect(screen.getByText("AI is optional \u2014 connect a provider later in Settings, or skip it.")).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Continue" }));

    expect(await screen.findByRole("heading", { name: "Connect the repositories you review" })).toBeTruthy();
    expect(screen.getByText("First run setup")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Save and sync" })).toBeTruthy();
    expect(save).not.toHaveBeenCalled();
  });

  it("return a completed user to the dashboard with Done, without a save", async () => {
    const save = vi.fn(async (state: unknown) => state);
    const { router } = renderRoute("/onboarding", {
      getDesktopOnboardingState: async () => ({ version: 1, completedAt: "2026-01-01T00:00:00.000Z" }),
      getDesktopGithubSettingsStatus: withToken,
      saveDesktopOnboardingState: save,
    });
    expect(await screen.findByRole("link", { name: "Back to settings" })).toBeTruthy();
    await nextTo(5);
    await userEvent.click(screen.getByRole("button", { name: "Done" }));
    await waitFor(() => expect(router.state.location.pathname).toBe("/"));
    expect(save).not.toHaveBeenCalled();
  });

  it("keep the slides and offer Retry when skipping fails", async () => {
    const save = vi
      .fn()
      .mockRejectedValueOnce(new Error("The database is locked."))
      .mockImplementation(async (state: unknown) => state);
    renderRoute("/onboarding", { saveDesktopOnboardingState: save });
    await userEvent.click(await screen.findByRole("button", { name: "Skip intro" }));
    expect((await screen.findByRole("alert")).textContent).toContain("The database is locked.");
    expect(screen.getByRole("heading", { name: "An AI dashboard for the pull requests you review" })).toBeTruthy();

    await userEvent.click(within(screen.getByRole("alert")).getByRole("button", { name: "Retry" }));
    expect(await screen.findByRole("heading", { name: "Connect the repositories you review" })).toBeTruthy();
    expect(save).toHaveBeenLastCalledWith(expect.objectContaining({ version: 1, introSkippedAt: expect.any(String) }));
  });
});

describe("the setup step", () => {
  it.each([
    [
      "skipped the intro",
      { version: 1, introSkippedAt: "2026-01-01T00:00:00.000Z" },
      "First run setup",
      "Connect the repositories you review",
      false,
      async () => ({ repositories: [], tokenConfigured: false, storage: "stronghold" }),
    ],
    [
      "completed before",
      { version: 1, completedAt: "2026-01-01T00:00:00.000Z" },
      "Reconnect GitHub",
      "Re-enter your GitHub token",
      true,
      noToken,
    ],
    [
      "saved repositories before, without the onboarding marked done",
      { version: 1 },
      "Reconnect GitHub",
      "Re-enter your GitHub token",
      true,
      noToken,
    ],
  ])("opens at once for a user who %s and has no token", async (_, state, title, heading, backLink, status) => {
    renderRoute("/onboarding", {
      getDesktopOnboardingState: async () => state,
      getDesktopGithubSettingsStatus: status,
    });
    expect(await screen.findByRole("heading", { name: heading })).toBeTruthy();
    expect(screen.getByText(title)).toBeTruthy();
    expect(screen.queryByRole("link", { name: "Back to settings" }) !== null).toBe(backLink);
  });

  const tokenProblem =
    "The saved GitHub token cannot be read: the vault no longer opens with this computer's vault password and salt.";
  it.each([
    ["completed", { version: 1, completedAt: "2026-01-01T00:00:00.000Z" }],
    ["not marked done", { version: 1 }],
  ])(
    "for a returning user (%s) whose vault does not open: no intro, the reason beside the token field",
    async (_, state) => {
      renderRoute("/onboarding", {
        getDesktopOnboardingState: async () => state,
        getDesktopGithubSettingsStatus: async () => ({ ...(await noToken()), tokenProblem }),
      });
      expect(await screen.findByRole("heading", { name: "Re-enter your GitHub token" })).toBeTruthy();
      expect(screen.queryByText(/Step \d of 5/)).toBeNull();
      const field = screen.getByLabelText("Read-only GitHub token");
      expect(field.getAttribute("aria-describedby") ?? "").toMatch(/-note/);
      const note = document.getElementById(
        field
          .getAttribute("aria-describedby")!
          .split(" ")
          .find((id) => id.endsWith("-note"))!,
      );
      expect(note?.textContent).toBe(tokenProblem);
      expect(screen.getByText("Cannot be read")).toBeTruthy();
      expect(screen.queryByText("Not configured")).toBeNull();
    },
  );

  it("completes: keeps the earlier skip, gives an empty board its default filter, opens the dashboard", async () => {
    const save = vi.fn(async (state: unknown) => state);
    let saved = false;
    const saveGithub = vi.fn(async () => ((saved = true), withToken()));
    const sync = vi.fn(async () => ({ status: "synced" }));
    const { router } = renderRoute("/onboarding", {
      getDesktopOnboardingState: async () => ({ version: 1, introSkippedAt: "2026-01-01T00:00:00.000Z" }),
      getDesktopGithubSettingsStatus: () => (saved ? withToken() : noToken()),
      saveDesktopOnboardingState: save,
      saveDesktopGithubSettings: saveGithub,
      syncDesktopGithubData: sync,
    });
    await userEvent.type(await screen.findByLabelText("Read-only GitHub token"), "ghp_token");
    await userEvent.click(screen.getByRole("button", { name: "Save and sync" }));

    await waitFor(() => expect(router.state.location.pathname).toBe("/"));
    expect(save).toHaveBeenCalledWith({
      version: 1,
      completedAt: expect.any(String),
      introSkippedAt: "2026-01-01T00:00:00.000Z",
    });
    expect(getBoardFilter()).toBe("is:open user-review-requested:@me");
    // The forced sync ran with the filter as it was before the default.
    expect(sync).toHaveBeenCalledWith({ force: true });
  });

  it("stays a first run while the saved set-up waits on the username choice", async () => {
    let saved = false;
    const firstRun = async () => ({ repositories: [], tokenConfigured: false, storage: "stronghold" });
    const held = async () => ({ ...(await withToken()), viewerLogin: "mnoa", tokenLogin: "mona" });
    renderRoute("/onboarding", {
      getDesktopOnboardingState: async () => ({ version: 1, introSkippedAt: "2026-01-01T00:00:00.000Z" }),
      getDesktopGithubSettingsStatus: () => (saved ? held() : firstRun()),
      saveDesktopGithubSettings: async () => ((saved = true), held()),
    });
    await userEvent.type(await screen.findByLabelText("Read-only GitHub token"), "ghp_token");
    await userEvent.click(screen.getByRole("button", { name: "Save and sync" }));
    await screen.findByRole("button", { name: "Use mona" });
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Connect the repositories you review");
    expect(screen.queryByText(/missing from the local encrypted vault/)).toBeNull();
  });

  it("keeps an existing board filter", async () => {
    setBoardFilter("is:open author:@me");
    let saved = false;
    const { router } = renderRoute("/onboarding", {
      getDesktopOnboardingState: async () => ({ version: 1, introSkippedAt: "2026-01-01T00:00:00.000Z" }),
      getDesktopGithubSettingsStatus: () => (saved ? withToken() : noToken()),
      saveDesktopOnboardingState: async (state: unknown) => state,
      saveDesktopGithubSettings: async () => ((saved = true), withToken()),
    });
    await userEvent.click(await screen.findByRole("button", { name: "Save and sync" }));
    await waitFor(() => expect(router.state.location.pathname).toBe("/"));
    expect(getBoardFilter()).toBe("is:open author:@me");
  });

  it("points the token link at the Enterprise server's own token settings", async () => {
    renderRoute("/onboarding", {
      getDesktopOnboardingState: async () => ({ version: 1, introSkippedAt: "2026-01-01T00:00:00.000Z" }),
      getDesktopGithubSettingsStatus: async () => ({
        ...(await noToken()),
        apiBaseUrl: "https://ghe.example.com/api/v3",
      }),
    });
    const link = await screen.findByRole("link", { name: "Open GitHub token settings" });
    await waitFor(() =>
      expect(link.getAttribute("href")).toBe("https://ghe.example.com/settings/personal-access-tokens"),
    );
  });
});
