// @vitest-environment jsdom
import { QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { ComponentProps } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { standInDataLayer } from "../../data-layer/testing/stand-in-layer";
import type { DataLayer } from "../../data-layer/module";
import { createQueryClient } from "../../hooks/query-client";
import type { GithubSettingsStatus } from "../../store/settings";
import { defaultSuccessMessage, GithubConnectionForm } from "./github-connection-form";
import { RequestError } from "@octokit/request-error";
import { describeGithubFailure, GithubSyncError } from "../../github/github-failure";

afterEach(cleanup);

type GithubConnectionFormProps = ComponentProps<typeof GithubConnectionForm>;

const stored: GithubSettingsStatus = {
  repositories: ["acme/api", "acme/web"],
  viewerLogin: "mona",
  apiBaseUrl: "https://ghe.acme.test/api/v3",
  tokenConfigured: true,
  storage: "stronghold",
};

function renderForm(layer: Record<string, unknown>, props: GithubConnectionFormProps = { settings: stored }) {
  const sync = vi.fn(async () => ({ status: "synced" }));
  standInDataLayer({
    syncDesktopGithubData: sync,
    getDesktopSyncStatus: async () => ({}),
    ...layer,
  } as unknown as Partial<DataLayer>);
  const client = createQueryClient();
  const view = render(
    <QueryClientProvider client={client}>
      <GithubConnectionForm {...props} />
    </QueryClientProvider>,
  );
  const rerender = (next: GithubConnectionFormProps) =>
    view.rerender(
      <QueryClientProvider client={client}>
        <GithubConnectionForm {...next} />
      </QueryClientProvider>,
    );
  return { sync, rerender };
}

const field = (name: string) => screen.getByLabelText(name) as HTMLInputElement;

describe("the GitHub connection form", () => {
  it("fills everything but the token from the stored settings", () => {
    renderForm({});
    expect(field("Read-only GitHub token").value).toBe("");
    expect(field("Read-only GitHub token").type).toBe("password");
    expect(field("Read-only GitHub token").placeholder).toBe("Leave blank to keep the saved token");
    expect(field("Repositories").value).toBe("acme/api, acme/web");
    expect(field("Your GitHub username").value).toBe("mona");
    expect(field("API base URL").value).toBe("https://ghe.acme.test/api/v3");
    expect(screen.getByText("Token saved")).toBeTruthy();
  });

  it("saves without a token when the field is empty, empties the token after a save and starts a forced sync", async () => {
    const save = vi.fn(async () => stored);
    const { sync } = renderForm({ saveDesktopGithubSettings: save });
    await userEvent.click(screen.getByRole("button", { name: "Save changes" }));
    await screen.findByText("GitHub settings saved. The dashboard will now use live GitHub data.");
    expect(save).toHaveBeenCalledWith({
      token: undefined,
      repositories: "acme/api, acme/web",
      viewerLogin: "mona",
      apiBaseUrl: "https://ghe.acme.test/api/v3",
    });
    expect(sync).toHaveBeenCalledWith({ force: true });

    await userEvent.type(field("Read-only GitHub token"), "ghp_new");
    await userEvent.type(field("Repositories"), "{Enter}");
    await waitFor(() => expect(save).toHaveBeenCalledTimes(2));
    expect(save).toHaveBeenLastCalledWith(expect.objectContaining({ token: "ghp_new" }));
    await waitFor(() => expect(field("Read-only GitHub token").value).toBe(""));
  });

  it("shows a failed save's sentence with Retry, which saves the current values again", async () => {
    const save = vi
      .fn()
      .mockRejectedValueOnce(new Error("At least one GitHub repository is required."))
      .mockResolvedValue(stored);
    renderForm({ saveDesktopGithubSettings: save });
    await userEvent.clear(field("Repositories"));
    await userEvent.click(screen.getByRole("button", { name: "Save changes" }));
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toContain("At least one GitHub repository is required.");
    await userEvent.type(field("Repositories"), "acme/api");
    await userEvent.click(within(alert).getByRole("button", { name: "Retry" }));
    await waitFor(() => expect(save).toHaveBeenLastCalledWith(expect.objectContaining({ repositories: "acme/api" })));
  });

  it("clears the token only after the question is answered", async () => {
    const clear = vi.fn(async () => ({ ...stored, tokenConfigured: false }));
    renderForm({ clearDesktopGithubToken: clear });
    await userEvent.click(screen.getByRole("button", { name: "Clear saved token" }));
    expect(clear).not.toHaveBeenCalled();
    expect(screen.getByText("Clear the saved token?")).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.queryByText("Clear the saved token?")).toBeNull();
    await userEvent.click(screen.getByRole("button", { name: "Clear saved token" }));
    await userEvent.click(screen.getByRole("button", { name: "Clear token" }));
    await waitFor(() => expect(clear).toHaveBeenCalledOnce());
    await waitFor(() => expect(screen.queryByText("Clear the saved token?")).toBeNull());
  });

  it("keeps an edit in progress when the settings are refetched", async () => {
    const { rerender } = renderForm({});
    await userEvent.type(field("Repositories"), ", acme/docs");
    // A window-focus refetch hands the same stored values in again, in a new object.
    act(() => rerender({ settings: { ...stored, repositories: [...stored.repositories] } }));
    expect(field("Repositories").value).toBe("acme/api, acme/web, acme/docs");
    // Even new stored values do not overwrite what the user is typing.
    act(() => rerender({ settings: { ...stored, viewerLogin: "octocat" } }));
    expect(field("Repositories").value).toBe("acme/api, acme/web, acme/docs");
  });

  it("fills the fields once the settings arrive", () => {
    const { rerender } = renderForm({}, {});
    expect(field("Repositories").value).toBe("");
    expect(field("Read-only GitHub token").placeholder).toBe("github_pat_...");
    act(() => rerender({ settings: stored }));
    expect(field("Repositories").value).toBe("acme/api, acme/web");
  });
});

describe("saving waits for the first sync", () => {
  function deferred<T>() {
    let resolve!: (value: T) => void;
    let reject!: (reason: unknown) => void;
    const promise = new Promise<T>((yes, no) => {
      resolve = yes;
      reject = no;
    });
    return { promise, resolve, reject };
  }
  const refused =
    "GitHub refused the saved token (Bad credentials). Create a new token at https://github.com/settings/personal-access-tokens and save it in Settings.";

  it("shows the sync's progress, then moves on only after it succeeded", async () => {
    const answer = deferred<{ status: string }>();
    const onSaved = vi.fn();
    const save = vi.fn(async () => stored);
    renderForm(
      { saveDesktopGithubSettings: save, syncDesktopGithubData: () => answer.promise },
      { settings: stored, onSaved },
    );
    const button = screen.getByRole("button", { name: "Save changes" });
    await userEvent.click(button);
    expect(await screen.findByText("Syncing with GitHub…")).toBeTruthy();
    // Unavailable while it runs, yet still holding the keyboard's focus.
    expect(button.getAttribute("aria-disabled")).toBe("true");
    expect(document.activeElement).toBe(button);
    await userEvent.click(button);
    expect(save).toHaveBeenCalledOnce();
    expect(onSaved).not.toHaveBeenCalled();
    await act(async () => answer.resolve({ status: "synced" }));
    await waitFor(() => expect(onSaved).toHaveBeenCalledWith(stored));
    expect(screen.queryByText("Syncing with GitHub…")).toBeNull();
  });

  it("a failed sync keeps the user on the form with its sentence and every field as typed", async () => {
    const onSaved = vi.fn();
    const sync = vi.fn(async () => {
      throw new Error(refused);
    });
    renderForm(
      { saveDesktopGithubSettings: async () => stored, syncDesktopGithubData: sync },
      { settings: stored, onSaved, successMessage: "GitHub settings saved. Opening your dashboard." },
    );
    await userEvent.type(field("Read-only GitHub token"), "ghp_revoked");
    await userEvent.clear(field("Repositories"));
    await userEvent.type(field("Repositories"), "acme/api, bad");
    await userEvent.click(screen.getByRole("button", { name: "Save changes" }));

    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toBe(`${refused}Retry`);
    expect(onSaved).not.toHaveBeenCalled();
    expect(screen.queryByText("GitHub settings saved. Opening your dashboard.")).toBeNull();
    expect(field("Read-only GitHub token").value).toBe("ghp_revoked");
    expect(field("Repositories").value).toBe("acme/api, bad");
  });

  it.each([
    [
      "a refused token",
      new GithubSyncError({ kind: "connection", message: "refused" }, { status: 401 }),
      "Read-only GitHub token",
    ],
    [
      "an unknown repository",
      new GithubSyncError({ kind: "repository", message: "unknown" }, { status: 404 }),
      "Repositories",
    ],
    [
      "an unreachable server",
      new GithubSyncError({ kind: "connection", message: "unreachable" }, new Error("fetch failed")),
      "API base URL",
    ],
    [
      "a server failure",
      new GithubSyncError({ kind: "server", message: "retry later" }, { status: 502 }),
      "Save and sync",
    ],
    ["a failure without a kind", new Error("disk full"), "Save and sync"],
  ])("after %s the focus goes where the user mends it", async (_case, error, focused) => {
    renderForm(
      {
        saveDesktopGithubSettings: async () => stored,
        syncDesktopGithubData: async () => {
          throw error;
        },
      },
      { settings: stored, advancedInDisclosure: true, submitLabel: "Save and sync" },
    );
    await userEvent.click(screen.getByRole("button", { name: "Save and sync" }));
    await screen.findByRole("alert");
    const expected = screen.queryByLabelText(focused) ?? screen.getByRole("button", { name: focused });
    await waitFor(() => expect(document.activeElement).toBe(expected));
  });

  it("moves the focus through the clearing question to the token field", async () => {
    renderForm({ clearDesktopGithubToken: async () => ({ ...stored, tokenConfigured: false }) });
    await userEvent.click(screen.getByRole("button", { name: "Clear saved token" }));
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Clear token" }));
    await userEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Clear saved token" }));
    await userEvent.click(screen.getByRole("button", { name: "Clear saved token" }));
    await userEvent.click(screen.getByRole("button", { name: "Clear token" }));
    await waitFor(() => expect(document.activeElement).toBe(field("Read-only GitHub token")));
  });

  it("names the repository entries a save leaves out", async () => {
    const save = vi.fn(async () => stored);
    renderForm({ saveDesktopGithubSettings: save });
    await userEvent.clear(field("Repositories"));
    await userEvent.type(field("Repositories"), "acme/api, bad, kestrova-org/repo-1/x");
    expect(screen.queryByText(/^Ignored:/)).toBeNull();
    await userEvent.click(screen.getByRole("button", { name: "Save changes" }));
    expect(await screen.findByText("Ignored: bad, kestrova-org/repo-1/x (write owner/name)")).toBeTruthy();
    expect(field("Repositories").getAttribute("aria-describedby")).toContain("-note");
  });

  /** The failure a sync raises to the views when GitHub answers `status` to `url`. */
  function syncFailure(status: number, url: string, message: string) {
    const cause = new RequestError(message, status, {
      request: { method: "GET", url, headers: {} },
      response: { status, url, headers: {}, data: { message } },
    });
    return new GithubSyncError(describeGithubFailure(cause), cause);
  }

  it.each([
    {
      name: "a refused token",
      error: syncFailure(401, "https://api.github.com/user", "Bad credentials"),
      sentence:
        "GitHub refused the saved token (Bad credentials). Create a new token at https://github.com/settings/personal-access-tokens and paste it into the token field.",
      badge: "Token refused",
    },
    {
      name: "an unknown repository",
      error: syncFailure(404, "https://api.github.com/repos/acme/nope/pulls", "Not Found"),
      sentence:
        "GitHub does not know the repository acme/nope, or the token cannot read it. Check the name in the Repositories field and the token's repository access.",
      badge: "Token saved",
    },
  ])("says $name with the field in front of the user", async ({ error, sentence, badge }) => {
    renderForm(
      {
        saveDesktopGithubSettings: async () => stored,
        syncDesktopGithubData: async () => {
          throw error;
        },
      },
      { settings: stored, submitLabel: "Save and sync" },
    );
    await userEvent.type(field("Read-only GitHub token"), "ghp_new");
    await userEvent.click(screen.getByRole("button", { name: "Save and sync" }));
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toBe(`${sentence}Retry`);
    const links = within(alert).queryAllByRole("link");
    const tokenPage = "https://github.com/settings/personal-access-tokens";
    expect(links.map((link) => link.getAttribute("href"))).toEqual(sentence.includes(tokenPage) ? [tokenPage] : []);
    expect(screen.getByText(badge)).toBeTruthy();
    if (badge !== "Token saved") expect(screen.queryByText("Token saved")).toBeNull();
  });

  it("on the set-up step, stays on the form with the note when something typed was ignored; a second save goes on", async () => {
    const onSaved = vi.fn();
    const save = vi.fn(async () => stored);
    renderForm(
      { saveDesktopGithubSettings: save },
      { settings: stored, onSaved, holdForIgnored: true, submitLabel: "Save and sync" },
    );
    await userEvent.clear(field("Repositories"));
    await userEvent.type(field("Repositories"), "owner/repo-0, bad, owner/repo-1/x");
    await userEvent.click(screen.getByRole("button", { name: "Save and sync" }));
    expect(await screen.findByText("Ignored: bad, owner/repo-1/x (write owner/name)")).toBeTruthy();
    expect(
      await screen.findByText(
        "Saved the valid repositories. Correct the ignored entries above, or choose “Save and sync” again to continue.",
      ),
    ).toBeTruthy();
    expect(save).toHaveBeenCalledTimes(1);
    expect(onSaved).not.toHaveBeenCalled();
    // What was typed stays, so the note stands beside it.
    expect(field("Repositories").value).toBe("owner/repo-0, bad, owner/repo-1/x");

    await userEvent.click(screen.getByRole("button", { name: "Save and sync" }));
    await waitFor(() => expect(onSaved).toHaveBeenCalledWith(stored));

    // A new mistake stops it once more; nothing ignored goes straight on.
    onSaved.mockClear();
    await userEvent.type(field("Repositories"), ", x");
    await userEvent.click(screen.getByRole("button", { name: "Save and sync" }));
    expect(await screen.findByText("Ignored: x (write owner/name)")).toBeTruthy();
    await waitFor(() => expect(save).toHaveBeenCalledTimes(3));
    expect(onSaved).not.toHaveBeenCalled();
    await userEvent.clear(field("Repositories"));
    await userEvent.type(field("Repositories"), "acme/api");
    await userEvent.click(screen.getByRole("button", { name: "Save and sync" }));
    await waitFor(() => expect(onSaved).toHaveBeenCalledTimes(1));
  });

  it("on the set-up step, names both logins when the username is not the token's, and goes on only once the user chooses", async () => {
    const onSaved = vi.fn();
    const mistyped: GithubSettingsStatus = { ...stored, viewerLogin: "octocta", tokenLogin: "octocat" };
    const kept: GithubSettingsStatus = { ...mistyped, viewerLoginConfirmed: true };
    let current = mistyped;
    const save = vi.fn(async (input: { confirmViewerLogin?: boolean }) => {
      current = input.confirmViewerLogin ? kept : mistyped;
      return current;
    });
    const { rerender } = renderForm(
      { saveDesktopGithubSettings: save, getDesktopGithubSettingsStatus: async () => current },
      { settings: stored, onSaved, holdForIgnored: true, submitLabel: "Save and sync" },
    );
    await userEvent.clear(field("Your GitHub username"));
    await userEvent.type(field("Your GitHub username"), "octocta");
    await userEvent.click(screen.getByRole("button", { name: "Save and sync" }));
    await waitFor(() => expect(save).toHaveBeenCalledTimes(1));
    rerender({ settings: mistyped, onSaved, holdForIgnored: true, submitLabel: "Save and sync" });
    expect(
      await screen.findByText(
        "GitHub says this token belongs to octocat, not octocta. Until you choose, the board treats octocat as you.",
      ),
    ).toBeTruthy();
    expect(onSaved).not.toHaveBeenCalled();
    expect(screen.queryByText(defaultSuccessMessage)).toBeNull();
    await waitFor(() => expect(document.activeElement).toBe(field("Your GitHub username")));

    await userEvent.click(screen.getByRole("button", { name: "Keep octocta" }));
    await waitFor(() => expect(onSaved).toHaveBeenCalledWith(kept));
    expect(save).toHaveBeenLastCalledWith(
      expect.objectContaining({ viewerLogin: "octocta", confirmViewerLogin: true }),
    );
  });

  it("uses the token's login when the user picks it", async () => {
    const mistyped: GithubSettingsStatus = { ...stored, viewerLogin: "octocta", tokenLogin: "octocat" };
    const save = vi.fn(async () => ({ ...stored, viewerLogin: "octocat", tokenLogin: "octocat" }));
    renderForm({ saveDesktopGithubSettings: save }, { settings: mistyped });
    await userEvent.click(await screen.findByRole("button", { name: "Use octocat" }));
    await waitFor(() => expect(save).toHaveBeenCalledWith(expect.objectContaining({ viewerLogin: "octocat" })));
    expect(field("Your GitHub username").value).toBe("octocat");
  });

  it("shows the last sync's failure beside a saved token, and drops the success line when the token is cleared", async () => {
    const cleared = { ...stored, tokenConfigured: false };
    const { rerender } = renderForm(
      { saveDesktopGithubSettings: async () => stored, clearDesktopGithubToken: async () => cleared },
      { settings: stored, syncFailure: refused },
    );
    expect(screen.getByRole("alert").textContent).toBe(refused);
    rerender({ settings: stored });
    await userEvent.click(screen.getByRole("button", { name: "Save changes" }));
    await screen.findByText(defaultSuccessMessage);
    await userEvent.click(screen.getByRole("button", { name: "Clear saved token" }));
    await userEvent.click(screen.getByRole("button", { name: "Clear token" }));
    await waitFor(() => expect(screen.queryByText(defaultSuccessMessage)).toBeNull());
    rerender({ settings: cleared, syncFailure: refused });
    expect(screen.getByText("Not configured")).toBeTruthy();
    // Beside "Not configured" neither success nor the old token's failure is said.
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
