// @vitest-environment jsdom
import { act, cleanup, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { publishBackgroundAiProgress, registerHardRegenerate } from "../../client-state/use-background-ai-progress";
import type { AiSettings } from "../../ai/settings";
import { buildReviewerInbox } from "../../turn";
import { setExperimentalFeature } from "../../client-state/experimental-features";
import { basePullRequest } from "../../turn/testing/fixtures";
import { renderRoute, type FakeLayer } from "../../app/testing/render-route";
import { aiModeDescription } from "./ai-mode-card";
import { enterpriseMirrorsText } from "./local-mirrors-card";
import { enterpriseReviewsText } from "./code-review-settings-card";

const openRouterOff: AiSettings = {
  enabled: false,
  provider: "openrouter",
  model: "anthropic/claude-sonnet-4.6",
  apiKeyConfigured: false,
};

const codexOn: AiSettings = { ...openRouterOff, enabled: true, provider: "codex", model: "gpt-5.5" };

function boardOf(count: number): FakeLayer {
  const pullRequests = Array.from({ length: count }, (_, index) =>
    basePullRequest({ id: `github:octo~app:${index + 1}`, number: index + 1, requestedReviewerIds: ["mona"] }),
  );
  const inbox = buildReviewerInbox({
    viewer: { id: "mona", login: "mona" },
    actors: [],
    pullRequests,
    now: "2024-05-10T12:00:00Z",
  });
  return {
    getDesktopReviewerInbox: async () => inbox,
    getDesktopBoardState: async () => ({ localQueueState: Object.fromEntries(pullRequests.map((pr) => [pr.id, {}])) }),
    getDesktopAiTurnVerdicts: async () => ({}),
  };
}

const quiet: FakeLayer = {
  getDesktopGithubSettingsStatus: async () => ({
    repositories: ["acme/api"],
    tokenConfigured: true,
    storage: "stronghold",
  }),
  getDesktopAttentionSettings: async () => ({ elevatedAfterHours: 24, overdueAfterHours: 72 }),
  getDesktopAiSettings: async () => openRouterOff,
  checkDesktopCodexAgent: async () => undefined,
  getDesktopMirrorStatus: async () => ({ gitAvailable: true, gitVersion: "git version 2.39.5", mirrors: [] }),
  getDesktopReviewSettings: async () => ({ model: "gpt-5.5", effort: "high" }),
  getDesktopReviewerInbox: async () => {
    throw new Error("no board in these tests");
  },
};

async function renderSettings(layer: FakeLayer = {}) {
  const view = renderRoute("/settings", { ...quiet, ...layer });
  await screen.findByRole("heading", { level: 1, name: "Settings" });
  return view;
}

const cardOf = (heading: string) => screen.getByRole("region", { name: heading });

beforeEach(() => {
  setExperimentalFeature("pullRequestDetail", false);
  publishBackgroundAiProgress({ kind: "idle" });
});
afterEach(cleanup);

describe("AI mode", () => {
  const card = () => cardOf("Summaries with your own AI access");
  const model = () => within(card()).getByLabelText("Model") as HTMLInputElement;

  it("tells the truth about background generation", async () => {
    await renderSettings();
    expect(within(card()).getByText(aiModeDescription)).toBeTruthy();
    expect(aiModeDescription).not.toContain("Nothing is generated automatically.");
    expect(aiModeDescription).toContain("after each sync");
  });

  it.each([
    ["the OpenRouter default", "anthropic/claude-sonnet-4.6", "gpt-5.5", "anthropic/claude-sonnet-4.6"],
    ["an empty model", "", "gpt-5.5", "anthropic/claude-sonnet-4.6"],
    ["a custom model", "openai/gpt-4o", "openai/gpt-4o", "openai/gpt-4o"],
  ])("switching providers with %s", async (_case, typed, afterCodex, afterOpenRouter) => {
    await renderSettings();
    await within(card()).findByLabelText("Model");
    await userEvent.clear(model());
    if (typed !== "") await userEvent.type(model(), typed);
    await userEvent.click(screen.getByRole("radio", { name: "Codex CLI (ChatGPT plan)" }));
    expect(model().value).toBe(afterCodex);
    expect(within(card()).queryByLabelText("OpenRouter API key")).toBeNull();
    expect(model().placeholder).toBe("gpt-5.5");
    expect(within(card()).getByText("A model your ChatGPT plan supports. Leave blank for gpt-5.5.")).toBeTruthy();
    await userEvent.click(screen.getByRole("radio", { name: "OpenRouter" }));
    expect(model().value).toBe(afterOpenRouter);
  });

  it("saves without a key when the field is empty, sends a typed key even behind Codex, and shows the result", async () => {
    let stored = openRouterOff;
    const save = vi.fn(async (input: { provider: string; model?: string; enabled: boolean }) => {
      stored = {
        enabled: input.enabled,
        provider: input.provider as "codex",
        model: input.model ?? "gpt-5.5",
        apiKeyConfigured: true,
      };
      return stored;
    });
    await renderSettings({ saveDesktopAiSettings: save, getDesktopAiSettings: async () => stored });
    const key = (await within(card()).findByLabelText("OpenRouter API key")) as HTMLInputElement;
    expect([key.type, key.autocomplete, key.placeholder]).toEqual(["password", "off", "sk-or-v1-..."]);
    expect(within(card()).getByText("Not configured")).toBeTruthy();
    await userEvent.click(within(card()).getByRole("checkbox", { name: "Enable AI mode" }));
    await userEvent.click(within(card()).getByRole("button", { name: "Save changes" }));
    await waitFor(() =>
      expect(save).toHaveBeenLastCalledWith({
        apiKey: undefined,
        provider: "openrouter",
        model: "anthropic/claude-sonnet-4.6",
        enabled: true,
      }),
    );

    await userEvent.type(within(card()).getByLabelText("OpenRouter API key"), "sk-or-v1-abc");
    await userEvent.click(screen.getByRole("radio", { name: "Codex CLI (ChatGPT plan)" }));
    await userEvent.type(model(), "{Enter}");
    await waitFor(() =>
      expect(save).toHaveBeenLastCalledWith(
        expect.objectContaining({ apiKey: "sk-or-v1-abc", provider: "codex", model: "gpt-5.5" }),
      ),
    );
    expect(await within(card()).findByText("AI settings saved.")).toBeTruthy();
    await waitFor(() => expect(within(card()).getByText("Enabled")).toBeTruthy());
    await userEvent.click(screen.getByRole("radio", { name: "OpenRouter" }));
    expect((within(card()).getByLabelText("OpenRouter API key") as HTMLInputElement).value).toBe("");
    expect(within(card()).getByText("Key saved")).toBeTruthy();
  });

  it("says a missing OpenRouter key without a Retry that cannot bring one", async () => {
    const save = vi.fn().mockRejectedValue(new Error("An OpenRouter API key is required to enable AI mode."));
    await renderSettings({ saveDesktopAiSettings: save });
    await userEvent.click(await within(card()).findByRole("checkbox", { name: "Enable AI mode" }));
    await userEvent.click(within(card()).getByRole("button", { name: "Save changes" }));
    const alert = await within(card()).findByRole("alert");
    expect(alert.textContent).toBe("An OpenRouter API key is required to enable AI mode.");
    expect(within(alert).queryByRole("button")).toBeNull();
  });

  it("shows a failed save with Retry, which saves the current values again", async () => {
    const save = vi
      .fn()
      .mockRejectedValueOnce(new Error("database is locked"))
      .mockImplementation(async () => ({ ...openRouterOff, provider: "codex", model: "gpt-5.5", enabled: true }));
    await renderSettings({ saveDesktopAiSettings: save });
    await userEvent.click(await within(card()).findByRole("checkbox", { name: "Enable AI mode" }));
    await userEvent.click(within(card()).getByRole("button", { name: "Save changes" }));
    const alert = await within(card()).findByRole("alert");
    expect(alert.textContent).toContain("database is locked");
    await userEvent.click(screen.getByRole("radio", { name: "Codex CLI (ChatGPT plan)" }));
    await userEvent.click(within(alert).getByRole("button", { name: "Retry" }));
    await waitFor(() =>
      expect(save).toHaveBeenLastCalledWith(expect.objectContaining({ provider: "codex", enabled: true })),
    );
  });
});

describe("turning Codex on", () => {
  const card = () => cardOf("Summaries with your own AI access");
  const startFailure = "Could not run the Codex CLI. Install it and sign in with `codex login`, then try again.";

  async function chooseCodexAndSave(layer: FakeLayer) {
    await renderSettings(layer);
    await userEvent.click(await within(card()).findByRole("radio", { name: "Codex CLI (ChatGPT plan)" }));
    await userEvent.click(within(card()).getByRole("checkbox", { name: "Enable AI mode" }));
    await userEvent.click(within(card()).getByRole("button", { name: "Save changes" }));
  }

  it("with an agent that does not run, saves nothing and says so at the Codex choice with the focus there", async () => {
    const save = vi.fn(async () => codexOn);
    await chooseCodexAndSave({
      saveDesktopAiSettings: save,
      checkDesktopCodexAgent: async () => {
        throw new Error(startFailure);
      },
    });
    const alert = await within(card()).findByRole("alert");
    expect(alert.textContent).toBe(
      "Could not run the Codex CLI. Install it and sign in with codex login, then try again.Use OpenRouter insteadRetry",
    );
    const codex = screen.getByRole("radio", { name: "Codex CLI (ChatGPT plan)" });
    await waitFor(() => expect(document.activeElement).toBe(codex));
    expect(codex.getAttribute("aria-describedby")).toContain(alert.parentElement!.id);
    expect(save).not.toHaveBeenCalled();
    expect(within(card()).queryByText("AI settings saved.")).toBeNull();
    expect(within(card()).getByText("Off")).toBeTruthy();

    // The way out: OpenRouter chosen, the focus in its key field and the failure gone.
    await userEvent.click(within(alert).getByRole("button", { name: "Use OpenRouter instead" }));
    const openRouter = screen.getByRole("radio", { name: "OpenRouter" }) as HTMLInputElement;
    expect(openRouter.checked).toBe(true);
    await waitFor(() => expect(document.activeElement).toBe(within(card()).getByLabelText("OpenRouter API key")));
    expect(within(card()).queryByRole("alert")).toBeNull();
  });

  it("saves once the agent runs, and Retry asks the agent again", async () => {
    const check = vi.fn().mockRejectedValueOnce(new Error(startFailure)).mockResolvedValue(undefined);
    const save = vi.fn(async () => codexOn);
    await chooseCodexAndSave({ saveDesktopAiSettings: save, checkDesktopCodexAgent: check });
    const alert = await within(card()).findByRole("alert");
    await userEvent.click(within(alert).getByRole("button", { name: "Retry" }));
    expect(await within(card()).findByText("AI settings saved.")).toBeTruthy();
    expect(check).toHaveBeenCalledTimes(2);
    expect(save).toHaveBeenCalledWith(expect.objectContaining({ provider: "codex", enabled: true }));
  });

  it.each([
    ["Codex with AI off", "codex", false],
    ["OpenRouter with AI on", "openrouter", true],
  ])("does not ask the agent for %s", async (_case, provider, enabled) => {
    const check = vi.fn(async () => undefined);
    const save = vi.fn(async () => ({ ...codexOn, provider: provider as "codex", enabled, apiKeyConfigured: true }));
    await renderSettings({ saveDesktopAiSettings: save, checkDesktopCodexAgent: check });
    if (provider === "codex")
      await userEvent.click(await within(card()).findByRole("radio", { name: "Codex CLI (ChatGPT plan)" }));
    if (enabled) await userEvent.click(await within(card()).findByRole("checkbox", { name: "Enable AI mode" }));
    await userEvent.click(await within(card()).findByRole("button", { name: "Save changes" }));
    expect(await within(card()).findByText("AI settings saved.")).toBeTruthy();
    expect(check).not.toHaveBeenCalled();
  });
});

describe("dashboard generation", () => {
  const button = () => screen.getByRole("button", { name: "Hard regenerate dashboard" }) as HTMLButtonElement;

  it.each([
    ["AI off", openRouterOff],
    ["OpenRouter without a key", { ...openRouterOff, enabled: true }],
  ])("is disabled with %s", async (_case, settings) => {
    await renderSettings({ getDesktopAiSettings: async () => settings });
    await waitFor(() =>
      expect(within(cardOf("Summaries with your own AI access")).getByText("Off", { exact: false })).toBeTruthy(),
    );
    expect(button().disabled).toBe(true);
  });

  it("is disabled on an empty board even with AI active", async () => {
    await renderSettings({ getDesktopAiSettings: async () => codexOn, ...boardOf(0) });
    await within(cardOf("Summaries with your own AI access")).findByText("Enabled");
    expect(button().disabled).toBe(true);
  });

  it("asks the mounted loop for a forced dashboard and opens the dashboard; a refusal stays on the page", async () => {
    const placed = vi
      .fn()
      .mockRejectedValueOnce(new Error("There are no open reviews to brief right now."))
      .mockResolvedValue(undefined);
    const { router } = await renderSettings({ getDesktopAiSettings: async () => codexOn, ...boardOf(2) });
    // Registered after the root layout's loop has mounted, so it stands in for the loop's own.
    const unregister = registerHardRegenerate(placed);
    try {
      await waitFor(() => expect(button().disabled).toBe(false));
      await userEvent.click(button());
      expect((await within(cardOf("Hard regenerate dashboard")).findByRole("alert")).textContent).toBe(
        "There are no open reviews to brief right now.",
      );
      expect(router.state.location.pathname).toBe("/settings");
      await userEvent.click(button());
      await waitFor(() => expect(router.state.location.pathname).toBe("/"));
      expect(placed).toHaveBeenCalledTimes(2);
    } finally {
      unregister();
    }
  });

  it("shows the background progress in place of the button, and the failure's own sentence as the dashboard does", async () => {
    await renderSettings();
    act(() => publishBackgroundAiProgress({ kind: "brief", index: 2, total: 5 }));
    const card = cardOf("Hard regenerate dashboard");
    expect(within(card).getByRole("status").textContent).toBe("Updating briefs 2 of 5 in the background...");
    expect(within(card).queryByRole("button")).toBeNull();
    act(() =>
      publishBackgroundAiProgress({
        kind: "error",
        message: "Codex is not signed in. Run `codex login` in a terminal, then try again.",
      }),
    );
    expect(within(card).getByRole("alert").textContent).toBe(
      "Codex is not signed in. Run codex login in a terminal, then try again.",
    );
  });
});

describe("the regeneration request", () => {
  it("fails with its sentence when no loop is mounted", async () => {
    const { hardRegenerateDashboard } = await import("../../client-state/use-background-ai-progress");
    await expect(hardRegenerateDashboard()).rejects.toThrow("Background dashboard generation is not ready yet.");
    const handler = vi.fn();
    const unregister = registerHardRegenerate(handler);
    await hardRegenerateDashboard();
    expect(handler).toHaveBeenCalledOnce();
    unregister();
    await expect(hardRegenerateDashboard()).rejects.toThrow("not ready yet");
  });
});

describe("code review settings", () => {
  const card = () => cardOf("Codex review settings");
  const save = () => within(card()).getByRole("button", { name: "Save changes" }) as HTMLButtonElement;

  beforeEach(() => {
    setExperimentalFeature("pullRequestDetail", true);
    setExperimentalFeature("codeReviewDetail", true);
  });

  it("stays disabled until a value differs, and saves an empty model as the Codex default", async () => {
    const store = vi.fn(async (value: unknown) => value);
    await renderSettings({ saveDesktopReviewSettings: store });
    const model = (await within(card()).findByLabelText("Model")) as HTMLInputElement;
    expect([model.value, model.placeholder]).toEqual(["gpt-5.5", "gpt-5.5"]);
    expect(within(card()).getByText("A Codex model your ChatGPT plan supports. Leave blank for gpt-5.5.")).toBeTruthy();
    expect(save().disabled).toBe(true);
    await userEvent.selectOptions(within(card()).getByLabelText("Reasoning effort"), "medium");
    await userEvent.clear(model);
    expect(save().disabled).toBe(false);
    await userEvent.click(save());
    await waitFor(() => expect(store).toHaveBeenCalledWith({ model: "gpt-5.5", effort: "medium" }));
    expect(await within(card()).findByText("Code review settings saved.")).toBeTruthy();
    expect(model.value).toBe("gpt-5.5");
    expect(save().disabled).toBe(true);
  });
});

describe("local repository mirrors", () => {
  const card = () => cardOf("Full-file code context for AI briefs");

  it.each([
    ["a GitHub Enterprise server", "https://ghe.acme.test/api/v3", true],
    ["github.com", undefined, false],
  ])("with %s says whether mirrors are made for it", async (_name, apiBaseUrl, said) => {
    await renderSettings({
      getDesktopGithubSettingsStatus: async () => ({
        repositories: ["acme/api"],
        apiBaseUrl,
        tokenConfigured: true,
        storage: "stronghold",
      }),
    });
    await within(card()).findByText("Mirrors (0)");
    await waitFor(() => expect(within(card()).queryByText(enterpriseMirrorsText) !== null).toBe(said));
    // No promise that a brief makes a mirror where none is made.
    expect(within(card()).queryByText(/No mirrors yet/) !== null).toBe(!said);
  });

  it.each([
    ["a GitHub Enterprise server", "https://ghe.acme.test/api/v3", true],
    ["github.com", undefined, false],
  ])("with %s says on the code review card whether reviews can run", async (_name, apiBaseUrl, said) => {
    setExperimentalFeature("pullRequestDetail", true);
    setExperimentalFeature("codeReviewDetail", true);
    await renderSettings({
      getDesktopGithubSettingsStatus: async () => ({
        repositories: ["acme/api"],
        apiBaseUrl,
        tokenConfigured: true,
        storage: "stronghold",
      }),
    });
    const review = () => cardOf("Codex review settings");
    await within(review()).findByText("Reasoning effort");
    await waitFor(() => expect(within(review()).queryByText(enterpriseReviewsText) !== null).toBe(said));
  });

  it("without git shows neither list nor delete button", async () => {
    await renderSettings({ getDesktopMirrorStatus: async () => ({ gitAvailable: false, mirrors: [] }) });
    expect(
      await within(card()).findByText("Install git and restart the app to enable local repository mirrors."),
    ).toBeTruthy();
    expect(within(card()).getByText("git not found")).toBeTruthy();
    expect(within(card()).queryByRole("button")).toBeNull();
  });

  it("lists the mirrors and deletes them all after asking; a failure shows without Retry", async () => {
    let mirrors = [
      { repository: "acme/api", size: "2.1 MB" },
      { repository: "acme/web", size: "840 KB" },
    ];
    const remove = vi
      .fn()
      .mockRejectedValueOnce(new Error("git failed: Directory not empty"))
      .mockImplementation(async () => {
        mirrors = [];
      });
    await renderSettings({
      getDesktopMirrorStatus: async () => ({ gitAvailable: true, gitVersion: "git version 2.39.5", mirrors }),
      deleteDesktopMirrors: remove,
    });
    expect(await within(card()).findByText("Using git version 2.39.5.")).toBeTruthy();
    expect(within(card()).getByText("git ready")).toBeTruthy();
    expect(within(card()).getByText("Mirrors (2)")).toBeTruthy();
    expect(
      within(card())
        .getAllByRole("listitem")
        .map((row) => row.textContent),
    ).toEqual(["acme/api2.1 MB", "acme/web840 KB"]);
    // The first click only asks; Cancel goes back with the focus on the button.
    await userEvent.click(within(card()).getByRole("button", { name: "Delete all mirrors" }));
    expect(within(card()).getByText("Delete all 2 mirrors?")).toBeTruthy();
    expect(document.activeElement).toBe(within(card()).getByRole("button", { name: "Delete mirrors" }));
    expect(remove).not.toHaveBeenCalled();
    await userEvent.click(within(card()).getByRole("button", { name: "Cancel" }));
    expect(document.activeElement).toBe(within(card()).getByRole("button", { name: "Delete all mirrors" }));
    expect(remove).not.toHaveBeenCalled();

    await userEvent.click(within(card()).getByRole("button", { name: "Delete all mirrors" }));
    await userEvent.click(within(card()).getByRole("button", { name: "Delete mirrors" }));
    const alert = await within(card()).findByRole("alert");
    expect([alert.textContent, within(alert).queryByRole("button")]).toEqual(["git failed: Directory not empty", null]);
    await waitFor(() =>
      expect(document.activeElement).toBe(within(card()).getByRole("button", { name: "Delete all mirrors" })),
    );
    await userEvent.click(within(card()).getByRole("button", { name: "Delete all mirrors" }));
    await userEvent.click(within(card()).getByRole("button", { name: "Delete mirrors" }));
    expect(
      await within(card()).findByText(
        "No mirrors yet. Generating a brief creates one for that pull request's repository.",
      ),
    ).toBeTruthy();
    expect(remove).toHaveBeenCalledTimes(2);
    // Nothing left to delete: the button is inert, and the focus stays on it rather than falling to the page.
    const button = within(card()).getByRole("button", { name: "Delete all mirrors" });
    expect(button.getAttribute("aria-disabled")).toBe("true");
    await waitFor(() => expect(document.activeElement).toBe(button));
    await userEvent.click(button);
    expect(within(card()).queryByRole("button", { name: "Delete mirrors" })).toBeNull();
  });
});
