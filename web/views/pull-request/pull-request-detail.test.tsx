// @vitest-environment jsdom
import { cleanup, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { standInDataLayer } from "../../data-layer/testing/stand-in-layer";
import type { DataLayer } from "../../data-layer/module";
import { setBoardFilter } from "../../client-state/board-filter";
import { setExperimentalFeature } from "../../client-state/experimental-features";
import { activity } from "../../turn/testing/fixtures";
import { renderRoute, type FakeLayer } from "../../app/testing/render-route";
import { DetailSidePanel } from "./detail-parts";
import { PullRequestDetailDialog } from "./pull-request-detail-dialog";
import { pullRequestPath } from "./testing/pull-request-path";
import { boardItem, pullRequestDetail } from "./testing/detail-fixtures";
import { renderWithRouter } from "./testing/with-router";

afterEach(cleanup);
beforeEach(() => {
  setBoardFilter("");
  setExperimentalFeature("codeReviewDetail", false);
  setExperimentalFeature("pullRequestDetail", true);
});

const id = "github:octo~app:1";

function layer(overrides: FakeLayer = {}): FakeLayer {
  return {
    getDesktopGithubSettingsStatus: async () => ({
      repositories: ["octo/app"],
      tokenConfigured: true,
      storage: "stronghold",
    }),
    getDesktopPullRequest: async () => pullRequestDetail(),
    getDesktopAttentionSettings: async () => ({ elevatedAfterHours: 24, overdueAfterHours: 72 }),
    getDesktopAiSettings: async () => ({ enabled: false, provider: "codex", apiKeyConfigured: false }),
    getDesktopPullRequestNotes: async () => ({ notes: "" }),
    ...overrides,
  };
}

describe("the detail route", () => {
  it("says the pull request is not available while the preview is off", async () => {
    setExperimentalFeature("pullRequestDetail", false);
    renderRoute(pullRequestPath(id), layer());
    expect(await screen.findByRole("heading", { name: "Pull request not available" })).toBeTruthy();
    expect(screen.getByText("Return to the dashboard to view pull requests on your board.")).toBeTruthy();
    expect(screen.getByRole("link", { name: "Back to dashboard" }).getAttribute("href")).toBe("/");
  });

  it.each([
    ["the escaped address", pullRequestPath(id)],
    ["a typed address", `/pull-requests/${id}`],
  ])("opens the same pull request from %s", async (_name, path) => {
    expect(pullRequestPath(id)).toBe("/pull-requests/github%3Aocto%7Eapp%3A1");
    const get = vi.fn(async () => pullRequestDetail());
    renderRoute(path, layer({ getDesktopPullRequest: get }));
    expect(await screen.findByRole("heading", { name: "Fix the parser", level: 1 })).toBeTruthy();
    expect(get).toHaveBeenCalledWith(id, {});
    const home = screen.getAllByRole("link", { name: "Home" }).find((link) => link.textContent === "Home");
    expect(home?.getAttribute("href")).toBe("/");
    expect(screen.getByText("octo/app #1")).toBeTruthy();
    expect(screen.getByText("Octo Cat (octo)", { selector: "header span" })).toBeTruthy();
  });

  it("shows the skeleton while loading and the failure's sentence with Retry", async () => {
    let fail = true;
    let release = () => {};
    const get = vi.fn(
      () =>
        new Promise((resolve, reject) => {
          release = () => (fail ? reject(new Error("Pull request not found.")) : resolve(pullRequestDetail()));
        }),
    );
    renderRoute(pullRequestPath(id), layer({ getDesktopPullRequest: get }));
    expect(await screen.findByRole("status", { name: "Loading pull request details" })).toBeTruthy();
    release();
    expect(await screen.findByRole("heading", { name: "Could not load pull request" })).toBeTruthy();
    expect(screen.getByText("Pull request not found.")).toBeTruthy();
    // Retry cannot bring back a pull request that left the board: the way back is offered too.
    expect(screen.getByRole("link", { name: "Back to dashboard" }).getAttribute("href")).toBe("/");
    fail = false;
    await userEvent.click(screen.getByRole("button", { name: "Retry" }));
    const retrying = await screen.findByRole("button", { name: "Retrying" });
    expect((retrying as HTMLButtonElement).disabled).toBe(true);
    release();
    expect(await screen.findByRole("heading", { name: "Fix the parser", level: 1 })).toBeTruthy();
  });

  it("asks with the board filter and saves notes under it", async () => {
    setBoardFilter("is:open repo:octo/app");
    const save = vi.fn(async (_id: string, notes: string) => ({ notes }));
    const getNotes = vi.fn(async () => ({ notes: "" }));
    renderRoute(
      pullRequestPath(id),
      layer({ saveDesktopPullRequestNotes: save, getDesktopPullRequestNotes: getNotes }),
    );
    await userEvent.click(await screen.findByRole("button", { name: "Add notes" }));
    await userEvent.type(screen.getByRole("textbox", { name: "Notes" }), "ping the author");
    await userEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(save).toHaveBeenCalledWith(id, "ping the author", { githubSearchQuery: "is:open repo:octo/app" });
    expect(getNotes).toHaveBeenCalledWith(id, { githubSearchQuery: "is:open repo:octo/app" });
    expect(await screen.findByText("ping the author")).toBeTruthy();
  });
});

describe("the detail tabs", () => {
  it("keep Overview selected when it is the only tab", async () => {
    renderRoute(pullRequestPath(id), layer());
    const overview = await screen.findByRole("tab", { name: "Overview" });
    expect(screen.getAllByRole("tab")).toHaveLength(1);
    overview.focus();
    for (const key of ["{End}", "{Home}", "{ArrowRight}", "{ArrowLeft}"]) await userEvent.keyboard(key);
    expect(overview.getAttribute("aria-selected")).toBe("true");
    expect(screen.getByRole("tabpanel", { name: "Overview" }).id).toBe("overview-panel");
  });

  it("move with the arrows, Home and End, wrapping at the ends, and focus the chosen tab", async () => {
    setExperimentalFeature("codeReviewDetail", true);
    renderRoute(
      pullRequestPath(id),
      layer({
        listDesktopAiReviews: async () => [],
        getDesktopPullRequestDiff: async () => ({ headSha: "a", files: [], reviewThreads: [] }),
      }),
    );
    const overview = await screen.findByRole("tab", { name: "Overview" });
    const review = screen.getByRole("tab", { name: "Code review" });
    expect([overview.tabIndex, review.tabIndex]).toEqual([0, -1]);
    overview.focus();
    await userEvent.keyboard("{End}");
    await waitFor(() => expect(document.activeElement).toBe(review));
    expect(review.getAttribute("aria-selected")).toBe("true");
    expect(screen.getByRole("tabpanel", { name: "Code review" }).id).toBe("code-review-panel");
    await userEvent.keyboard("{ArrowRight}");
    await waitFor(() => expect(document.activeElement).toBe(overview));
    await userEvent.keyboard("{ArrowLeft}");
    await waitFor(() => expect(document.activeElement).toBe(review));
    await userEvent.keyboard("{Home}");
    await waitFor(() => expect(overview.getAttribute("aria-selected")).toBe("true"));
  });
});

describe("the side panel", () => {
  it.each([
    [0, null],
    [2, "2"],
    [3, "3 · unusually high"],
  ])("with %i rounds of changes shows %j", (reviewRounds, shown) => {
    render(<DetailSidePanel item={boardItem({ reviewRounds })} newEventCount={0} />);
    const row = screen.queryByText("rounds of changes");
    expect(row?.nextElementSibling?.textContent ?? null).toBe(shown);
  });

  it.each([
    [{ state: "success", totalCount: 1 }, "success · 1 check"],
    [{ state: "failure", totalCount: 0 }, "failure"],
    [{ state: "pending" }, "pending"],
  ] as const)("shows checks %j as %j", (checks, text) => {
    render(<DetailSidePanel item={boardItem({ checks })} newEventCount={0} />);
    expect(screen.getByText("checks").nextElementSibling?.textContent).toBe(text);
  });

  it("counts new events, sizes the change, names the reviewers and lists the three newest pushes", () => {
    const events = ["01", "03", "04", "02"].map((day) => ({
      ...activity("commit", `2024-05-${day}T00:00:00Z`),
      id: day,
      actor: "octo",
      isViewer: false,
      action: `pushed ${day}`,
      occurredAt: `${day}d ago`,
      occurredAtIso: `2024-05-${day}T00:00:00Z`,
      isNew: false,
    }));
    const item = boardItem({
      activityEvents: events,
      size: { additions: 12, deletions: 3, lineCount: 15, bucket: "S", fileCount: 1 },
      userLastReviewDecision: "changes_requested",
      otherReviewers: [{ login: "hubot", decision: "pending" }],
    });
    render(<DetailSidePanel item={item} newEventCount={1} />);
    expect(screen.getByRole("link", { name: "Review in GitHub · 1 new event" })).toBeTruthy();
    expect(screen.getByText("size").nextElementSibling?.textContent).toBe("+12 / \u22123 · 1 file");
    expect(screen.getByText("your review").nextElementSibling?.textContent).toBe("changes req.");
    expect(screen.getByText("hubot").parentElement?.nextElementSibling?.textContent).toBe("pending");
    const pushes = within(screen.getByRole("region", { name: "Latest pushes" })).getAllByRole("listitem");
    expect(pushes.map((entry) => entry.textContent)).toEqual([
      "pushed 04 · 04d ago",
      "pushed 03 · 03d ago",
      "pushed 02 · 02d ago",
    ]);
  });
});

describe("the detail dialog", () => {
  it("waits for the pull request, shows the board's AI turn, and closes on Escape with the focus back on the card", async () => {
    let release = () => {};
    const get = vi.fn(() => new Promise((resolve) => (release = () => resolve(pullRequestDetail()))));
    standInDataLayer(layer({ getDesktopPullRequest: get }) as unknown as Partial<DataLayer>);
    const opener = document.createElement("button");
    document.body.append(opener);
    const onClose = vi.fn();
    const item = boardItem({ turnRationale: "The AI says it is yours." });
    // The dashboard drops the dialog when it closes.
    function Dashboard() {
      const [open, setOpen] = useState(true);
      return open ? (
        <PullRequestDetailDialog
          pullRequestId={id}
          item={item}
          returnFocusTo={opener}
          onClose={() => {
            onClose();
            setOpen(false);
          }}
        />
      ) : null;
    }
    renderWithRouter(<Dashboard />);
    const dialog = await screen.findByRole("dialog", { name: "Pull request details" });
    expect(within(dialog).getByRole("status", { name: "Loading pull request details" })).toBeTruthy();
    await waitFor(() => expect(get).toHaveBeenCalled());
    release();
    expect(await within(dialog).findByText("The AI says it is yours.")).toBeTruthy();
    expect(within(dialog).getByRole("button", { name: "Close pull request details" })).toBeTruthy();
    await userEvent.keyboard("{Escape}");
    expect(onClose).toHaveBeenCalledOnce();
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(document.activeElement).toBe(opener);
    opener.remove();
  });

  it("offers the way back to the board when the pull request is gone", async () => {
    standInDataLayer(
      layer({
        getDesktopPullRequest: async () => {
          throw new Error("Pull request not found.");
        },
      }) as unknown as Partial<DataLayer>,
    );
    const onClose = vi.fn();
    renderWithRouter(<PullRequestDetailDialog pullRequestId={id} item={boardItem()} onClose={onClose} />);
    const dialog = await screen.findByRole("dialog", { name: "Pull request details" });
    expect(await within(dialog).findByText("Pull request not found.")).toBeTruthy();
    expect(within(dialog).getByRole("button", { name: "Retry" })).toBeTruthy();
    await userEvent.click(within(dialog).getByRole("button", { name: "Back to dashboard" }));
    expect(onClose).toHaveBeenCalledOnce();
  });
});
