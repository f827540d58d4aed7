// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setRunInBackground, runInBackgroundStorageKey } from "../../client-state/run-in-background";
import { getExperimentalFeatures, setExperimentalFeature } from "../../client-state/experimental-features";
import { renderRoute, type FakeLayer } from "../../app/testing/render-route";
import { invalidThresholdsText, readThresholds } from "./attention-timing-card";
import { supportEmail } from "./support-line";

const withToken = async () => ({
  repositories: ["acme/api"],
  viewerLogin: "mona",
  tokenConfigured: true,
  storage: "stronghold",
});
const thresholds = { elevatedAfterHours: 24, overdueAfterHours: 72 };

const quiet: FakeLayer = {
  getDesktopGithubSettingsStatus: withToken,
  getDesktopAttentionSettings: async () => thresholds,
  getDesktopAiSettings: async () => ({
    enabled: false,
    provider: "openrouter",
    model: "anthropic/claude-sonnet-4.6",
    apiKeyConfigured: false,
  }),
  getDesktopMirrorStatus: async () => ({ gitAvailable: true, gitVersion: "git version 2.39.5", mirrors: [] }),
  getDesktopReviewerInbox: async () => {
    throw new Error("no board in these tests");
  },
};

async function renderSettings(layer: FakeLayer = {}) {
  const view = renderRoute("/settings", { ...quiet, ...layer });
  await screen.findByRole("heading", { level: 1, name: "Settings" });
  return view;
}

function resetFeatures() {
  setExperimentalFeature("pullRequestDetail", false);
  setExperimentalFeature("boardChat", false);
}

afterEach(() => {
  cleanup();
  delete window.__KESTROVA_SHELL__;
});
beforeEach(() => {
  resetFeatures();
  setRunInBackground(true);
});

const cardOf = (heading: string) => screen.getByRole("region", { name: heading });
const switchOf = (name: string) => screen.getByRole("switch", { name }) as HTMLButtonElement;

/** A desktop shell in the page, answering host calls from the table given. */
function fakeShell(answers: Record<string, (args: Record<string, unknown>) => unknown>) {
  const invoke = vi.fn(async (name: string, args: Record<string, unknown>) => {
    if (name === "event:listen") return 1;
    const answer = answers[name];
    return answer ? answer(args) : null;
  });
  window.__KESTROVA_SHELL__ = { invoke, addEventHandler: () => undefined, removeEventHandler: () => undefined };
  return invoke;
}

describe("the settings page", () => {
  it("shows its cards in page order, the code review card only with its flag", async () => {
    await renderSettings();
    expect(await screen.findByRole("heading", { level: 1, name: "Settings" })).toBeTruthy();
    expect(screen.getByText("Everything is stored locally on this machine.")).toBeTruthy();
    expect(screen.getByRole("link", { name: "View onboarding" }).getAttribute("href")).toBe("/onboarding");
    expect(screen.getByRole("link", { name: "Back to dashboard" }).getAttribute("href")).toBe("/");
    const headings = () => screen.getAllByRole("heading", { level: 2 }).map((heading) => heading.textContent);
    expect(headings()).toEqual([
      "Token and repositories",
      "Wait-time thresholds",
      "Sync while the window is closed",
      "Preview surfaces",
      "Summaries with your own AI access",
      "Hard regenerate dashboard",
      "Full-file code context for AI briefs",
      "SQLite backup",
    ]);
    await userEvent.click(switchOf("Pull request detail"));
    await userEvent.click(switchOf("Code review and diff"));
    expect(headings()[6]).toBe("Codex review settings");
  });

  it.each([
    ["the host's sentence", new Error("The database is locked."), "The database is locked."],
    ["an error's message", new Error("Settings table is missing."), "Settings table is missing."],
    ["an empty text", "", "Could not load the attention thresholds."],
    ["a value that is not a text", { code: 5 }, "Could not load the attention thresholds."],
  ])("shows %s as a load failure, with Retry that loads again", async (_case, failure, shown) => {
    const load = vi.fn().mockRejectedValueOnce(failure).mockResolvedValue(thresholds);
    await renderSettings({ getDesktopAttentionSettings: load });
    const card = cardOf("Wait-time thresholds");
    const alert = await within(card).findByRole("alert");
    expect(alert.textContent).toContain(shown);
    await userEvent.click(within(alert).getByRole("button", { name: "Retry" }));
    expect(await within(card).findByLabelText("Elevated after (hours)")).toBeTruthy();
  });
});

describe("attention timing", () => {
  it.each([
    ["24", "72", thresholds],
    ["24", "24", { elevatedAfterHours: 24, overdueAfterHours: 24 }],
    ["24", "23", undefined],
    ["0", "72", undefined],
    ["", "72", undefined],
    ["12abc", "1.5e3", undefined],
    ["12abc", " +40", { elevatedAfterHours: 12, overdueAfterHours: 40 }],
    ["1.5", "1", { elevatedAfterHours: 1, overdueAfterHours: 1 }],
    ["abc", "72", undefined],
  ])("elevated %o and overdue %o read as %o", (elevated, overdue, expected) => {
    expect(readThresholds(elevated, overdue)).toEqual(expected);
  });

  it("saves only a valid change, shows the rule after a field is left, and says Saved", async () => {
    const save = vi.fn(async (value: typeof thresholds) => value);
    await renderSettings({ saveDesktopAttentionSettings: save });
    const elevated = (await screen.findByLabelText("Elevated after (hours)")) as HTMLInputElement;
    const overdue = screen.getByLabelText("Overdue after (hours)") as HTMLInputElement;
    const button = within(cardOf("Wait-time thresholds")).getByRole("button", {
      name: "Save changes",
    }) as HTMLButtonElement;
    expect([elevated.value, overdue.value, elevated.inputMode]).toEqual(["24", "72", "numeric"]);
    expect(button.disabled).toBe(true);

    await userEvent.clear(elevated);
    await userEvent.type(elevated, "80");
    expect(screen.queryByText(invalidThresholdsText)).toBeNull();
    await userEvent.tab();
    expect(screen.getByText(invalidThresholdsText)).toBeTruthy();
    expect(button.disabled).toBe(true);

    await userEvent.clear(elevated);
    await userEvent.type(elevated, "12h");
    expect(button.disabled).toBe(false);
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      await userEvent.click(button);
      await waitFor(() => expect(save).toHaveBeenCalledWith({ elevatedAfterHours: 12, overdueAfterHours: 72 }));
      expect(await within(cardOf("Wait-time thresholds")).findByRole("status")).toHaveProperty("textContent", "Saved");
      expect(elevated.value).toBe("12");
      expect(screen.queryByText(invalidThresholdsText)).toBeNull();
      await act(() => vi.advanceTimersByTimeAsync(2600));
      expect(screen.queryByText("Saved")).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  it("keeps an edit in progress when the thresholds are refetched", async () => {
    const { queryClient } = await renderSettings({ getDesktopAttentionSettings: async () => ({ ...thresholds }) });
    const elevated = (await screen.findByLabelText("Elevated after (hours)")) as HTMLInputElement;
    await userEvent.type(elevated, "0");
    await act(() => queryClient.refetchQueries({ queryKey: ["attention-settings"] }));
    expect(elevated.value).toBe("240");
  });

  it("shows a failed save's sentence without Retry", async () => {
    await renderSettings({
      saveDesktopAttentionSettings: async () => Promise.reject(new Error("The database is read-only.")),
    });
    const elevated = await screen.findByLabelText("Elevated after (hours)");
    await userEvent.type(elevated, "{Backspace}5");
    await userEvent.click(within(cardOf("Wait-time thresholds")).getByRole("button", { name: "Save changes" }));
    const alert = await within(cardOf("Wait-time thresholds")).findByRole("alert");
    expect(alert.textContent).toBe("The database is read-only.");
    expect(within(alert).queryByRole("button")).toBeNull();
  });
});

describe("background activity", () => {
  it("switches the run-in-background choice into local storage", async () => {
    await renderSettings();
    const keep = switchOf("Keep running in background");
    expect(keep.getAttribute("aria-checked")).toBe("true");
    await userEvent.click(keep);
    expect(keep.getAttribute("aria-checked")).toBe("false");
    expect(localStorage.getItem(runInBackgroundStorageKey)).toBe("false");
  });

  it("works from the keyboard: Tab reaches the switch and Space turns it", async () => {
    await renderSettings();
    const keep = switchOf("Keep running in background");
    for (let step = 0; step < 40 && document.activeElement !== keep; step++) await userEvent.tab();
    expect(document.activeElement).toBe(keep);
    await userEvent.keyboard(" ");
    expect(keep.getAttribute("aria-checked")).toBe("false");
    expect(keep.getAttribute("aria-describedby")).toBeTruthy();
  });

  it("outside the desktop shell shows launch at login off and disabled", async () => {
    await renderSettings();
    const launch = switchOf("Launch at login");
    expect([launch.getAttribute("aria-checked"), launch.disabled]).toEqual(["false", true]);
  });

  it("in the desktop shell turns start at login on and off, and shows a failure in the row", async () => {
    let enabled = false;
    const invoke = fakeShell({
      "autostart:is_enabled": () => enabled,
      "autostart:enable": () => {
        enabled = true;
        return null;
      },
      "autostart:disable": () =>
        Promise.reject(new Error("Could not remove the autostart entry: read-only file system.")),
    });
    await renderSettings();
    const launch = switchOf("Launch at login");
    await waitFor(() => expect(launch.disabled).toBe(false));
    await userEvent.click(launch);
    await waitFor(() => expect(launch.getAttribute("aria-checked")).toBe("true"));
    expect(invoke).toHaveBeenCalledWith("autostart:enable", {});
    await userEvent.click(launch);
    expect(await screen.findByText("Could not remove the autostart entry: read-only file system.")).toBeTruthy();
    expect(launch.getAttribute("aria-checked")).toBe("true");
  });
});

describe("preview surfaces", () => {
  it("turning pull request detail off turns the rows below it off, and they stay off", async () => {
    await renderSettings();
    const detail = switchOf("Pull request detail");
    const review = switchOf("Code review and diff");
    const automatic = switchOf("Review cards in background");
    expect([review.disabled, automatic.disabled]).toEqual([true, true]);
    await userEvent.click(detail);
    await userEvent.click(review);
    await userEvent.click(automatic);
    expect(getExperimentalFeatures()).toMatchObject({
      pullRequestDetail: true,
      codeReviewDetail: true,
      automaticCodeReview: true,
    });
    await userEvent.click(detail);
    await userEvent.click(detail);
    expect(getExperimentalFeatures()).toMatchObject({
      pullRequestDetail: true,
      codeReviewDetail: false,
      automaticCodeReview: false,
    });
    expect([review.getAttribute("aria-checked"), automatic.disabled]).toEqual(["false", true]);
    await userEvent.click(switchOf("Board chat"));
    expect(getExperimentalFeatures().boardChat).toBe(true);
  });
});

describe("the backup", () => {
  it.each([
    [
      {
        filename: "kestrova-sqlite-backup-20261216130000000.sqlite",
        path: "/home/mona/Downloads/kestrova-sqlite-backup-20261216130000000.sqlite",
      },
      "Created kestrova-sqlite-backup-20261216130000000.sqlite at /home/mona/Downloads/kestrova-sqlite-backup-20261216130000000.sqlite",
    ],
    [
      { filename: "kestrova-sqlite-backup-20261216130000000.sqlite", path: "" },
      "Created kestrova-sqlite-backup-20261216130000000.sqlite.",
    ],
  ])("reports %o", async (result, line) => {
    await renderSettings({ createDesktopSqliteBackup: async () => result });
    const card = cardOf("SQLite backup");
    expect(within(card).getByText(/^This SQLite backup is not encrypted\./)).toBeTruthy();
    await userEvent.click(within(card).getByRole("button", { name: "Create backup" }));
    expect((await within(card).findByRole("status")).textContent).toBe(line);
  });

  it("keeps the focus on Create backup while the backup is written", async () => {
    let finish = () => {};
    const backup = vi.fn(
      () => new Promise((resolve) => (finish = () => resolve({ filename: "b.sqlite", path: "/tmp/b.sqlite" }))),
    );
    await renderSettings({ createDesktopSqliteBackup: backup });
    const card = cardOf("SQLite backup");
    const button = within(card).getByRole("button", { name: "Create backup" });
    await userEvent.click(button);
    // Busy, not disabled: a disabled button drops the focus to the page.
    expect((button as HTMLButtonElement).disabled).toBe(false);
    expect(button.getAttribute("aria-disabled")).toBe("true");
    await userEvent.click(button);
    expect(backup).toHaveBeenCalledOnce();
    expect(document.activeElement).toBe(button);
    finish();
    expect((await within(card).findByRole("status")).textContent).toBe("Created b.sqlite at /tmp/b.sqlite");
    expect(document.activeElement).toBe(button);
  });

  it("offers Retry after a failure", async () => {
    const backup = vi
      .fn()
      .mockRejectedValueOnce(new Error("disk full"))
      .mockResolvedValue({ filename: "b.sqlite", path: "/tmp/b.sqlite" });
    await renderSettings({ createDesktopSqliteBackup: backup });
    const card = cardOf("SQLite backup");
    await userEvent.click(within(card).getByRole("button", { name: "Create backup" }));
    await userEvent.click(within(await within(card).findByRole("alert")).getByRole("button", { name: "Retry" }));
    expect((await within(card).findByRole("status")).textContent).toBe("Created b.sqlite at /tmp/b.sqlite");
  });
});

describe("the support line", () => {
  it("opens the mail link through the opener and never navigates the window", async () => {
    const invoke = fakeShell({ "autostart:is_enabled": () => false });
    await renderSettings();
    const link = screen.getByRole("link", { name: supportEmail });
    expect(link.closest("p")?.textContent).toBe(
      `In case of any help or queries please contact this email: ${supportEmail}.`,
    );
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    fireEvent(link, click);
    expect(click.defaultPrevented).toBe(true);
    expect(invoke).toHaveBeenCalledWith("opener:open_url", { url: `mailto:${supportEmail}` });
  });
});
