// @vitest-environment jsdom
import { QueryClientProvider } from "@tanstack/react-query";
import { RouterProvider, createMemoryHistory, createRootRoute, createRouter } from "@tanstack/react-router";
import { act, cleanup, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { ComponentProps, ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { standInDataLayer } from "../../data-layer/testing/stand-in-layer";
import type { DataLayer } from "../../data-layer/module";
import { createQueryClient } from "../../hooks/query-client";
import { getBoardFilter, setBoardFilter } from "../../client-state/board-filter";
import { defaultExperimentalFeatures } from "../../client-state/experimental-features";
import type { BoardItem } from "../../turn/board-item";
import type { AiDashboardAnswer } from "./ai-types";
import { BoardFilterForm, DashboardEmptyState } from "./board-filter-form";
import { DashboardBoard } from "./dashboard-board";
import { DashboardHeader } from "./dashboard-header";
import { pausedText } from "./ai-sections";
import { publishBackgroundAiProgress } from "../../client-state/use-background-ai-progress";
import { PullRequestCard } from "./pull-request-card";
import { boardItem } from "./testing/board-items";

afterEach(cleanup);
beforeEach(() => setBoardFilter(""));

const notYet = (name: string) => async () => {
  throw new Error(`${name} is not available yet.`);
};

function renderInRouter(node: ReactNode, layer: Partial<Record<keyof DataLayer, unknown>> = {}) {
  standInDataLayer({ getDesktopAiDashboard: notYet("getDesktopAiDashboard"), ...layer } as Partial<DataLayer>);
  const router = createRouter({
    routeTree: createRootRoute({ component: () => <>{node}</> }),
    history: createMemoryHistory({ initialEntries: ["/"] }),
  });
  render(
    <QueryClientProvider client={createQueryClient()}>
      <RouterProvider router={router} />
    </QueryClientProvider>,
  );
  return router;
}

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

describe("the board filter form", () => {
  it("applies a new query only after its sync completes, showing Applying meanwhile", async () => {
    setBoardFilter("is:open involves:@me");
    const sync = deferred<unknown>();
    const apply = vi.fn(() => sync.promise);
    render(<BoardFilterForm onApplyQuery={apply} />);
    const field = screen.getByRole("searchbox", { name: "GitHub review search query" });
    expect((field as HTMLInputElement).value).toBe("is:open involves:@me");

    // Unchanged (after trimming): no sync.
    await userEvent.type(field, "  {Enter}");
    expect(apply).not.toHaveBeenCalled();
    expect((field as HTMLInputElement).value).toBe("is:open involves:@me");

    await userEvent.clear(field);
    await userEvent.type(field, "  is:open repo:acme/api ");
    await userEvent.click(screen.getByRole("button", { name: "Apply" }));
    expect(apply).toHaveBeenCalledWith("is:open repo:acme/api");
    expect((field as HTMLInputElement).value).toBe("is:open repo:acme/api");
    expect((screen.getByRole("button", { name: "Applying" }) as HTMLButtonElement).disabled).toBe(true);
    expect(getBoardFilter()).toBe("is:open involves:@me");
    await act(async () => sync.resolve({}));
    expect(getBoardFilter()).toBe("is:open repo:acme/api");
    expect(screen.getByRole("button", { name: "Apply" })).toBeTruthy();
  });

  it.each([
    [
      "the sync's message",
      new Error("Reviewer inbox search currently supports pull request queries only. Use is:pr or type:pr."),
      "Reviewer inbox search currently supports pull request queries only. Use is:pr or type:pr.",
    ],
    ["its own sentence for a failure without a message", new Error(""), "Could not apply the filter."],
  ])("shows %s beside the form and keeps the old filter", async (_name, failure, text) => {
    setBoardFilter("is:open involves:@me");
    render(<BoardFilterForm onApplyQuery={async () => Promise.reject(failure)} />);
    const field = screen.getByRole("searchbox", { name: "GitHub review search query" });
    await userEvent.clear(field);
    await userEvent.type(field, "label:bug{Enter}");
    expect((await screen.findByRole("alert")).textContent).toBe(text);
    expect(getBoardFilter()).toBe("is:open involves:@me");
    // The next submit clears the error first.
    await userEvent.clear(field);
    await userEvent.type(field, "is:open involves:@me{Enter}");
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("clears the filter without a sync on a blank Apply and on reset; reset is off for a blank field", async () => {
    setBoardFilter("is:open involves:@me");
    const apply = vi.fn(async () => ({}));
    render(<BoardFilterForm onApplyQuery={apply} />);
    const reset = screen.getByRole("button", { name: "Reset board filter" }) as HTMLButtonElement;
    expect(reset.disabled).toBe(false);
    await userEvent.click(reset);
    expect(getBoardFilter()).toBe("");
    expect(reset.disabled).toBe(true);
    // The disabled reset cannot keep the focus: the field takes it.
    await vi.waitFor(() => expect(document.activeElement).toBe(screen.getByRole("searchbox")));

    setBoardFilter("is:open involves:@me");
    const field = await screen.findByDisplayValue("is:open involves:@me");
    await userEvent.clear(field);
    await userEvent.type(field, "   {Enter}");
    expect(getBoardFilter()).toBe("");
    expect(apply).not.toHaveBeenCalled();
  });

  it("fills the field from a recipe without applying, closes the popover and returns focus", async () => {
    const apply = vi.fn(async () => ({}));
    render(<BoardFilterForm onApplyQuery={apply} />);
    const help = screen.getByRole("button", { name: "Board filter help" });
    await userEvent.click(help);
    const dialog = await screen.findByRole("dialog", { name: "Board filter recipes" });
    expect(within(dialog).getByRole("heading", { name: "Board filter recipes" })).toBeTruthy();
    expect(
      within(dialog).getByText(
        "The board filter is a GitHub search query. Click a recipe to drop it into the field, then edit and apply it.",
      ),
    ).toBeTruthy();
    const link = within(dialog).getByRole("link", { name: "Full GitHub search syntax" });
    expect(new URL(link.getAttribute("href")!).pathname).toBe(
      "/en/search-github/searching-on-github/searching-issues-and-pull-requests",
    );
    expect(
      within(dialog)
        .getAllByRole("button")
        .map((button) => button.textContent),
    ).toEqual([
      "is:open user-review-requested:@meReview requested directly from you",
      "is:open review-requested:@meReview requested from you or one of your teams",
      "is:open involves:@meOpen pull requests that involve you",
      "is:open repo:owner/nameEverything open in one repository",
    ]);
    await userEvent.click(within(dialog).getByText("Open pull requests that involve you"));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect((screen.getByRole("searchbox") as HTMLInputElement).value).toBe("is:open involves:@me");
    expect(apply).not.toHaveBeenCalled();
    expect(getBoardFilter()).toBe("");

    await userEvent.click(help);
    await screen.findByRole("dialog");
    await userEvent.keyboard("{Escape}");
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(document.activeElement).toBe(help);
  });
});

describe("the empty state", () => {
  it("resets to review requests, and the form shows it", async () => {
    setBoardFilter("label:nothing");
    render(
      <>
        <BoardFilterForm onApplyQuery={async () => ({})} />
        <DashboardEmptyState filter="label:nothing" />
      </>,
    );
    expect(screen.getByText("No open pull requests match your board filter.")).toBeTruthy();
    expect(
      screen.getByText(
        "Widen or fix the filter above, or reset it to the pull requests that have requested your review.",
      ),
    ).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Reset to review requests" }));
    expect(getBoardFilter()).toBe("is:open user-review-requested:@me");
    expect((screen.getByRole("searchbox") as HTMLInputElement).value).toBe("is:open user-review-requested:@me");
    await vi.waitFor(() => expect(document.activeElement).toBe(screen.getByRole("searchbox")));
  });

  // A reset to the filter already in effect would do nothing: the board is simply clear.
  it.each(["is:open user-review-requested:@me", "  is:open user-review-requested:@me "])(
    "under the default filter %j says nothing waits and offers no reset",
    (filter) => {
      render(<DashboardEmptyState filter={filter} />);
      expect(screen.getByText("Nothing is waiting on your review right now.")).toBeTruthy();
      expect(screen.queryByText("No open pull requests match your board filter.")).toBeNull();
      expect(screen.queryByRole("button")).toBeNull();
    },
  );

  it("without a filter says the board is empty", () => {
    render(<DashboardEmptyState filter="" />);
    expect(screen.getByText(/^No open pull requests on your board right now\./)).toBeTruthy();
    expect(screen.queryByRole("button")).toBeNull();
  });
});

const cardProps = { isAiActive: false, canExpand: false, highlighted: false, onExpand: () => undefined };

describe("a card", () => {
  it.each([
    [
      "your move, aging",
      { turnInferred: true, waitingOn: "you", waitingUrgency: "elevated", waitingAge: "2d" },
      "you",
      ["Your move", "aging 2d · on you"],
    ],
    [
      "waiting on author, stalled",
      { turnInferred: true, waitingOn: "author", waitingUrgency: "overdue", waitingAge: "5d" },
      "author",
      ["Waiting on author", "stalled 5d · on author"],
    ],
    ["inferred, on nobody", { turnInferred: true, waitingOn: "none", waitingUrgency: "none" }, "plain", []],
    // The urgency is said in words whoever worked out the turn, as Settings promises.
    [
      "structural, overdue",
      { turnInferred: false, waitingOn: "you", waitingUrgency: "overdue", waitingAge: "5d" },
      "plain",
      [null, "stalled 5d · on you"],
    ],
    [
      "structural, elevated on the author",
      { turnInferred: false, waitingOn: "author", waitingUrgency: "elevated", waitingAge: "30h" },
      "plain",
      [null, "aging 30h · on author"],
    ],
  ] as const)("%s", (_name, overrides, tone, chips) => {
    render(<PullRequestCard {...cardProps} item={boardItem(7, overrides as Partial<BoardItem>)} />);
    const card = screen.getByRole("article", { name: "octo/app #7" });
    expect(card.dataset.tone).toBe(tone);
    expect(card.id).toBe("dashboard-pr-card-github-octo-app-7");
    for (const text of ["Your move", "Waiting on author"])
      expect(within(card).queryByText(text) !== null).toBe(chips.includes(text as never));
    expect(within(card).queryByText(/ · on /)?.textContent ?? null).toBe(chips[1] ?? null);
    expect(within(card).getByRole("heading", { level: 2, name: "Pull request 7" })).toBeTruthy();
    expect(within(card).getByTitle("Opened by Octo Cat (octo)")).toBeTruthy();
    const link = within(card).getByRole("link", { name: "Open octo/app #7 on GitHub" });
    expect(link.getAttribute("href")).toBe("https://github.com/octo/app/pull/7");
  });

  // One Tab stop per card, its title; the arrows reach the rest and the stop returns to the title on leaving.
  it("is one Tab stop whose arrow keys reach its other controls", async () => {
    render(
      <>
        <PullRequestCard {...cardProps} canExpand item={boardItem(7)} />
        <PullRequestCard {...cardProps} canExpand item={boardItem(8)} />
      </>,
    );
    const card = (number: number) => screen.getByRole("article", { name: `octo/app #${number}` });
    const title = (number: number) => within(card(number)).getByRole("button", { name: `Pull request ${number}` });
    const expand = within(card(7)).getByRole("button", { name: "Expand octo/app #7 details" });
    const github = within(card(7)).getByRole("link", { name: "Open octo/app #7 on GitHub" });
    await userEvent.tab();
    expect(document.activeElement).toBe(title(7));
    expect(title(7).getAttribute("aria-describedby")).toBe("dashboard-card-keys-hint");
    await userEvent.tab();
    expect(document.activeElement).toBe(title(8));
    await userEvent.tab({ shift: true });
    await userEvent.keyboard("{ArrowRight}");
    expect(document.activeElement).toBe(expand);
    await userEvent.keyboard("{ArrowRight}");
    expect(document.activeElement).toBe(github);
    await userEvent.keyboard("{ArrowRight}");
    expect(document.activeElement).toBe(title(7));
    await userEvent.keyboard("{End}");
    expect(document.activeElement).toBe(github);
    await userEvent.keyboard("{Home}");
    expect(document.activeElement).toBe(title(7));
    await userEvent.keyboard("{ArrowLeft}");
    expect(document.activeElement).toBe(github);
    // Leaving the card hands its stop back to the title.
    await userEvent.tab();
    expect(document.activeElement).toBe(title(8));
    await userEvent.tab({ shift: true });
    expect(document.activeElement).toBe(title(7));
  });

  it("without the detail view makes its GitHub link the one stop", async () => {
    render(<PullRequestCard {...cardProps} item={boardItem(7)} />);
    await userEvent.tab();
    expect(document.activeElement).toBe(screen.getByRole("link", { name: "Open octo/app #7 on GitHub" }));
  });

  it("shows the AI texts, the placeholder while AI is on, and nothing with AI off", () => {
    const aiCard = {
      pullRequestId: "github:octo~app:7",
      summary: "Adds a parser.",
      sinceYouLooked: "Two commits.",
      nextAction: "Re-check the tests.",
    };
    render(<PullRequestCard {...cardProps} isAiActive item={boardItem(7)} aiCard={aiCard} />);
    for (const text of ["Adds a parser.", "Since you looked", "Two commits.", "What's next", "Re-check the tests."])
      expect(screen.getByText(text)).toBeTruthy();
    cleanup();
    render(<PullRequestCard {...cardProps} isAiActive item={boardItem(7)} />);
    expect(
      screen.getByText("No AI brief for this PR yet. Background updates will summarize it after the next sync."),
    ).toBeTruthy();
    cleanup();
    render(<PullRequestCard {...cardProps} item={boardItem(7)} />);
    expect(screen.queryByText(/No AI brief/)).toBeNull();
  });

  it("can expand only with the detail flag, through its title and its expand button", async () => {
    const onExpand = vi.fn();
    render(
      <PullRequestCard
        {...cardProps}
        canExpand
        onExpand={onExpand}
        item={boardItem(7, { url: "http://github.com/octo/app/pull/7" })}
      />,
    );
    await userEvent.click(screen.getByRole("button", { name: "Pull request 7" }));
    await userEvent.click(screen.getByRole("button", { name: "Expand octo/app #7 details" }));
    expect(onExpand.mock.calls.map((call) => call[0])).toEqual(["github:octo~app:7", "github:octo~app:7"]);
    // Not a canonical address: the link is inert.
    expect(screen.getByRole("link", { name: "Open octo/app #7 on GitHub" }).getAttribute("aria-disabled")).toBe("true");
  });
});

const boardProps: ComponentProps<typeof DashboardBoard> = {
  isAiActive: false,
  features: defaultExperimentalFeatures,
  items: [],
  syncLabel: "synced 3m ago",
  isSyncing: false,
  onSyncNow: () => undefined,
  onApplyQuery: async () => ({}),
};

const labelled = [
  boardItem(1, { waitingOn: "you", labels: [{ name: "bug", color: "d73a4a", description: "Something is broken" }] }),
  boardItem(2, { waitingOn: "author", labels: [{ name: "Docs" }, { name: "bug" }] }),
  boardItem(3, { waitingOn: "author", waitingUrgency: "overdue", labels: [{ name: "docs" }] }),
  boardItem(4, { waitingOn: "you", state: "closed", labels: [{ name: "bug" }] }),
];

const cardNumbers = () => screen.queryAllByRole("article").map((card) => card.getAttribute("aria-label"));

describe("the dashboard board", () => {
  it("shows the header with AI off, the counts and the cards newest first", async () => {
    const onSyncNow = vi.fn();
    renderInRouter(<DashboardBoard {...boardProps} items={labelled} onSyncNow={onSyncNow} />);
    expect(await screen.findByRole("heading", { level: 1, name: "Dashboard" })).toBeTruthy();
    expect(screen.getByText("· synced 3m ago")).toBeTruthy();
    expect(screen.getByText(/AI summaries are off\./).textContent).toBe(
      "AI summaries are off. Turn them on in Settings for written briefs.",
    );
    expect(screen.getByRole("link", { name: "Turn them on in Settings" }).getAttribute("href")).toBe("/settings");
    await userEvent.click(screen.getByRole("button", { name: "Sync with GitHub now" }));
    expect(onSyncNow).toHaveBeenCalledTimes(1);
    const bar = screen.getByRole("group", { name: "Dashboard filter" });
    expect(
      within(bar)
        .getAllByRole("button", { pressed: false })
        .concat(within(bar).getAllByRole("button", { pressed: true }))
        .map((b) => b.textContent)
        .sort(),
    ).toEqual(["All · 3", "Stalled · 1", "Waiting on author · 2", "Your move · 1"].sort());
    expect(screen.queryByText("Start here")).toBeNull();
    expect(cardNumbers()).toEqual(["octo/app #3", "octo/app #2", "octo/app #1"]);
    await userEvent.click(screen.getByRole("button", { name: "Waiting on author · 2" }));
    expect(cardNumbers()).toEqual(["octo/app #3", "octo/app #2"]);
    await userEvent.click(screen.getByRole("button", { name: "Stalled · 1" }));
    expect(cardNumbers()).toEqual(["octo/app #3"]);
  });

  it("draws a card for every open item its turn filter counts, beyond the AI input's 30, and says when the read was cut", async () => {
    // 40 open items: 25 your move, 15 waiting (5 of them stalled), plus a closed one; the AI input keeps 30.
    const many = Array.from({ length: 40 }, (_, index) =>
      boardItem(index + 1, {
        waitingOn: index < 25 ? "you" : "author",
        waitingUrgency: index >= 35 ? "overdue" : "none",
        updatedAtIso: new Date(Date.UTC(2024, 4, 1) + index * 60_000).toISOString(),
        labels: index === 0 ? [{ name: "Docs" }] : [],
      }),
    );
    const closed = boardItem(99, { state: "closed" });
    const answer: AiDashboardAnswer = {
      generatedAt: new Date().toISOString(),
      model: "gpt-test",
      isStale: false,
      content: {
        startHere: { headline: "Start.", entries: [] },
        whatMoved: { entries: [] },
        cards: [{ pullRequestId: many[0]!.id, summary: "The AI card.", sinceYouLooked: "-", nextAction: "-" }],
      },
    };
    renderInRouter(<DashboardBoard {...boardProps} isAiActive isLimited items={[...many, closed]} />, {
      getDesktopAiDashboard: async () => answer,
    });
    await screen.findByText("The AI card.", {}, { timeout: 5000 });
    expect(
      screen.getByText("Showing the 250 most recently updated pull requests; narrow the board filter to see the rest."),
    ).toBeTruthy();
    for (const [name, count] of [
      ["Your move · 25", 25],
      ["Waiting on author · 15", 15],
      ["Stalled · 5", 5],
      ["All · 40", 40],
    ] as const) {
      await userEvent.click(screen.getByRole("button", { name }));
      expect(cardNumbers()).toHaveLength(count);
    }
    // Newest first over every open item; the closed one has no card.
    expect(cardNumbers()[0]).toBe("octo/app #40");
    expect(cardNumbers()).not.toContain("octo/app #99");
    // Items outside the AI input show the plain card's placeholder, not another item's AI texts.
    expect(screen.getAllByText("The AI card.")).toHaveLength(1);
    // The label options come from the same items: the oldest item's label is offered.
    await userEvent.click(screen.getByRole("button", { name: "Filter by label" }));
    expect(await screen.findByRole("button", { name: /Docs/, pressed: false })).toBeTruthy();
  }, 60_000);

  it.each([
    {
      props: { searchCut: { listed: 250, matched: 263 } },
      note: "Showing the 250 most recently updated of 263 matching pull requests; narrow the board filter to see the rest.",
    },
    // The search's own count is the truer one when both apply.
    {
      props: { isLimited: true, searchCut: { listed: 248, matched: 400 } },
      note: "Showing the 248 most recently updated of 400 matching pull requests; narrow the board filter to see the rest.",
    },
    { props: {}, note: undefined },
  ])("says what the board leaves out: $note", async ({ props, note }) => {
    renderInRouter(<DashboardBoard {...boardProps} items={labelled} {...props} />);
    await screen.findByRole("button", { name: "Sync with GitHub now" });
    const notes = screen.queryAllByText(/^Showing the \d+ most recently updated/);
    expect(notes.map((element) => element.textContent)).toEqual(note ? [note] : []);
  });

  it("disables the sync button and keeps its icon still while a sync runs", async () => {
    renderInRouter(<DashboardBoard {...boardProps} items={labelled} isSyncing syncLabel="syncing with GitHub…" />);
    const button = (await screen.findByRole("button", { name: "Sync with GitHub now" })) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    expect(button.querySelector("svg")?.getAttribute("class")).not.toMatch(/animate-/);
    expect(screen.getByText("· syncing with GitHub…")).toBeTruthy();
  });

  it("filters by label: options, button text, toggle, search, clear, and drops labels the turn filter hides", async () => {
    renderInRouter(<DashboardBoard {...boardProps} items={labelled} />);
    const button = await screen.findByRole("button", { name: "Filter by label" });
    expect(button.textContent).toBe("Label");
    await userEvent.click(button);
    // The popover is a dialog named by its heading.
    const popover = await screen.findByRole("dialog", { name: "Filter by label" });
    const options = () =>
      within(popover)
        .queryAllByRole("button", { pressed: false })
        .concat(within(popover).queryAllByRole("button", { pressed: true }));
    // The stalled #3 leads the dashboard input, so its "docs" names the option.
    expect(options().map((option) => option.textContent)).toEqual(["bug2", "docs2"]);
    expect(within(popover).getByRole("button", { name: /bug/ }).title).toBe("bug: Something is broken");
    await userEvent.click(within(popover).getByRole("button", { name: /bug/ }));
    expect(within(popover).getByRole("button", { name: /bug/, pressed: true })).toBeTruthy();
    expect(cardNumbers()).toEqual(["octo/app #2", "octo/app #1"]);
    await userEvent.click(within(popover).getByRole("button", { name: /docs/ }));
    // The button's name says the selection; its text is short.
    expect(screen.getByRole("button", { name: "Filter by label, 2 selected: bug, docs" }).textContent).toBe("bug +12");
    expect(cardNumbers()).toEqual(["octo/app #2"]);
    await userEvent.type(within(popover).getByRole("searchbox", { name: "Search labels" }), "zz");
    expect(within(popover).getByText("No labels match that search.")).toBeTruthy();
    await userEvent.click(within(popover).getByRole("button", { name: "Clear label filters" }));
    expect(screen.getByRole("button", { name: "Filter by label" }).textContent).toBe("Label");
    expect(cardNumbers()).toHaveLength(3);
    await userEvent.keyboard("{Escape}");
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Filter by label" }));

    // "bug" is selected, then "Stalled" shows only #3, which has no bug label: the selection drops it.
    await userEvent.click(screen.getByRole("button", { name: "Filter by label" }));
    await userEvent.click(within(await screen.findByRole("dialog")).getByRole("button", { name: /bug/ }));
    await userEvent.keyboard("{Escape}");
    await userEvent.click(screen.getByRole("button", { name: /^Stalled/ }));
    expect(screen.getByRole("button", { name: "Filter by label" }).textContent).toBe("Label");
    expect(cardNumbers()).toEqual(["octo/app #3"]);
    expect(screen.queryByRole("button", { name: "Clear label filters" })).toBeNull();
  });

  it("says when no label is visible and when no card matches", async () => {
    renderInRouter(<DashboardBoard {...boardProps} items={[boardItem(1, { waitingOn: "you" })]} />);
    await userEvent.click(await screen.findByRole("button", { name: /^Waiting on author/ }));
    expect(screen.getByText("No pull requests match this dashboard filter.")).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Filter by label" }));
    expect(
      within(await screen.findByRole("dialog")).getByText("No labels are visible on these dashboard cards."),
    ).toBeTruthy();
  });

  it.each([
    ["with a filter", "is:open involves:@me", "No open pull requests match your board filter."],
    [
      "without a filter",
      "",
      "No open pull requests on your board right now. New review requests show up here automatically after the next sync.",
    ],
  ])("shows the empty state %s and no filter bar", async (_name, filter, text) => {
    setBoardFilter(filter);
    renderInRouter(<DashboardBoard {...boardProps} items={[boardItem(1, { state: "merged" })]} />, {
      getDesktopSyncStatus: async () => ({ lastSyncedAt: "2024-05-10T11:00:00.000Z" }),
    });
    expect(await screen.findByText(text)).toBeTruthy();
    expect(screen.queryByRole("group", { name: "Dashboard filter" })).toBeNull();
  });

  const refused = {
    message:
      "GitHub refused the saved token (Bad credentials). Create a new token at https://github.com/settings/personal-access-tokens and save it in Settings.",
    kind: "connection",
    failedAt: "2024-05-10T11:30:00.000Z",
    githubSearchQuery: "",
  };

  it.each([
    ["before any sync has succeeded", { lastFailure: refused }],
    [
      "after a good sync, once the newest run failed",
      { lastSyncedAt: "2024-05-10T11:00:00.000Z", lastFailure: refused },
    ],
  ])(
    "shows the failure line with its sentence, Settings and a sync button in place of the empty state %s",
    async (_name, status) => {
      setBoardFilter("is:open involves:@me");
      const onSyncNow = vi.fn();
      renderInRouter(<DashboardBoard {...boardProps} onSyncNow={onSyncNow} items={[]} />, {
        getDesktopSyncStatus: async () => status,
      });
      const line = await screen.findByRole("alert");
      expect(line.textContent).toContain(`The last sync failed. ${refused.message}`);
      expect(within(line).getByRole("link", { name: "Open Settings" }).getAttribute("href")).toBe("/settings");
      const tokenPage = "https://github.com/settings/personal-access-tokens";
      expect(within(line).getByRole("link", { name: tokenPage }).getAttribute("href")).toBe(tokenPage);
      await userEvent.click(within(line).getByRole("button", { name: "Sync with GitHub now" }));
      expect(onSyncNow).toHaveBeenCalledTimes(1);
      expect(screen.queryByText("No open pull requests match your board filter.")).toBeNull();
    },
  );

  it.each([
    ["a failure of another filter (a refused Apply)", { kind: "other", githubSearchQuery: "is:open repo:x/y" }, false],
    ["GitHub's server failing for this filter", { kind: "server", githubSearchQuery: "is:open involves:@me" }, true],
  ])("%s: the line shows only for the board as it is", async (_name, failure, shown) => {
    setBoardFilter("is:open involves:@me");
    renderInRouter(<DashboardBoard {...boardProps} items={[boardItem(1)]} />, {
      getDesktopSyncStatus: async () => ({
        lastSyncedAt: "2024-05-10T11:00:00.000Z",
        lastFailure: { ...refused, message: "GitHub's server failed (HTTP 502); the next sync retries.", ...failure },
      }),
    });
    await screen.findAllByRole("article");
    await waitFor(() => expect(screen.queryByRole("alert") !== null).toBe(shown));
    if (shown) expect(within(screen.getByRole("alert")).queryByRole("link", { name: "Open Settings" })).toBeNull();
  });

  it("says under the header which pull requests a sync could not refresh, with a sync button", async () => {
    setBoardFilter("is:open involves:@me");
    const onSyncNow = vi.fn();
    const message =
      "Synced, but 2 pull requests could not be refreshed: GitHub's server failed (HTTP 502); the next sync tries again.";
    renderInRouter(<DashboardBoard {...boardProps} onSyncNow={onSyncNow} items={[boardItem(1)]} />, {
      getDesktopSyncStatus: async () => ({
        lastSyncedAt: "2024-05-10T11:00:00.000Z",
        partial: { message, notRefreshed: 2 },
      }),
    });
    const line = await screen.findByTestId("sync-partial-line");
    expect(line.getAttribute("role")).toBe("status");
    expect(line.textContent).toContain(message);
    await userEvent.click(within(line).getByRole("button", { name: "Sync with GitHub now" }));
    expect(onSyncNow).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("shows no empty state while the first sync has not finished", async () => {
    setBoardFilter("is:open involves:@me");
    renderInRouter(<DashboardBoard {...boardProps} items={[]} />, { getDesktopSyncStatus: async () => ({}) });
    await screen.findByRole("button", { name: "Apply" });
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(screen.queryByText("No open pull requests match your board filter.")).toBeNull();
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("the AI sections", () => {
  const items = [
    boardItem(1, {
      waitingOn: "author",
      workflowState: "stale",
      unseenEventCount: 2,
      authorLogin: "octo",
      authorAvatarUrl: "https://avatars.example.com/octo",
    }),
    // Two ids that share one DOM id: the jump must find the right one.
    boardItem(2, { id: "a-b~c", title: "Dash tilde" }),
    boardItem(3, { id: "a~b-c", title: "Tilde dash", waitingOn: "you" }),
  ];
  const answer: AiDashboardAnswer = {
    generatedAt: new Date(Date.now() - 5 * 60_000).toISOString(),
    model: "gpt-test",
    isStale: true,
    content: {
      startHere: {
        headline: "Two things first.",
        entries: [
          { pullRequestId: "github:octo~app:1", kind: "reply_needed", why: "They answered you." },
          { pullRequestId: "github:unknown:9", kind: "first_pass", why: "Gone." },
          { pullRequestId: "a~b-c", kind: "nudge_author", why: "Quiet for days." },
        ],
        remainder: "The rest can wait.",
      },
      whatMoved: {
        entries: [
          {
            pullRequestId: "github:octo~app:1",
            actor: "octo",
            headline: "pushed two commits",
            consequence: "Ready again",
          },
        ],
      },
      cards: [{ pullRequestId: "a~b-c", summary: "Adds tildes.", sinceYouLooked: "Nothing.", nextAction: "Review." }],
    },
  };

  it("rank the known entries, show the badges, the feed and the header line, and a chip jumps to its exact card", async () => {
    const raf = vi.spyOn(window, "requestAnimationFrame").mockImplementation((callback) => {
      setTimeout(() => callback(0), 0);
      return 1;
    });
    const scrolled: string[] = [];
    Element.prototype.scrollIntoView = function (this: Element) {
      scrolled.push(this.getAttribute("data-pull-request-id") ?? "");
    };
    renderInRouter(<DashboardBoard {...boardProps} isAiActive items={items} sinceVisitLabel="2h ago" />, {
      getDesktopAiDashboard: async () => answer,
    });
    const start = await screen.findByRole("region", { name: "Start here" });
    await within(start).findByText("Two things first.");
    const ranks = within(start).getAllByRole("listitem");
    expect(ranks.map((rank) => rank.textContent)).toEqual([
      "1Pull request 1#1reply neededThey answered you.",
      "2OCTilde dash#3worth a nudgeQuiet for days.",
    ]);
    expect(within(ranks[0]!).getByTitle("Moved since your last visit")).toBeTruthy();
    expect(within(start).getByText("The rest can wait.")).toBeTruthy();
    const moved = screen.getByRole("region", { name: "What moved" });
    expect(within(moved).getByText("since your last visit · 2h ago")).toBeTruthy();
    // The actor is the author: the entry's avatar and the chip's both show the picture.
    expect(within(moved).getAllByAltText("octo avatar")).toHaveLength(2);
    expect(within(moved).getByText(/Ready again/)).toBeTruthy();
    expect(screen.getByText("Generated 5m ago · gpt-test")).toBeTruthy();
    expect(screen.getByText("The board changed since this was generated")).toBeTruthy();
    expect(screen.getByText("Adds tildes.")).toBeTruthy();

    // The waiting filter hides #3; the jump switches back to All and highlights #3, not its DOM-id twin.
    await userEvent.click(screen.getByRole("button", { name: /^Waiting on author/ }));
    expect(cardNumbers()).toEqual(["octo/app #1"]);
    await userEvent.click(within(start).getByRole("button", { name: /Tilde dash/ }));
    await waitFor(() => expect(scrolled).toEqual(["a~b-c"]));
    expect(screen.getByRole("button", { name: /^All/ }).getAttribute("aria-pressed")).toBe("true");
    const highlighted = document.querySelectorAll("[data-highlighted]");
    expect([...highlighted].map((card) => card.getAttribute("data-pull-request-id"))).toEqual(["a~b-c"]);
    raf.mockRestore();
  });

  it("show their placeholders and the header's line while the AI dashboard operation is missing", async () => {
    renderInRouter(<DashboardBoard {...boardProps} isAiActive items={items} />);
    expect(await screen.findByText("Background updates will fill AI sections after the next sync.")).toBeTruthy();
    const texts = screen.getAllByText(
      "The AI hasn't written this yet. Background updates will fill it in after the next sync.",
    );
    expect(texts).toHaveLength(2);
    expect(screen.getByText("since your last visit")).toBeTruthy();
    expect(
      screen.getAllByText("No AI brief for this PR yet. Background updates will summarize it after the next sync."),
    ).toHaveLength(3);
  });

  it("promise no update while the background loop is paused", async () => {
    publishBackgroundAiProgress({ kind: "error", message: "Could not run the Codex CLI." });
    try {
      renderInRouter(<DashboardBoard {...boardProps} isAiActive items={items} />);
      expect(await screen.findAllByText(pausedText)).toHaveLength(2);
      expect(screen.queryByText(/after the next sync/)).toBeNull();
    } finally {
      publishBackgroundAiProgress({ kind: "idle" });
    }
  });
});

describe("the header's background progress", () => {
  afterEach(() => publishBackgroundAiProgress({ kind: "idle" }));

  it.each([
    [{ kind: "idle" } as const, true, null],
    [{ kind: "dashboard" } as const, true, "Updating the dashboard in the background..."],
    [{ kind: "brief", index: 2, total: 5 } as const, true, "Updating briefs 2 of 5 in the background..."],
    [{ kind: "dashboard" } as const, false, null],
  ])("%o with AI active %s shows %s", async (progress, isAiActive, expected) => {
    publishBackgroundAiProgress(progress);
    render(
      <DashboardHeader isAiActive={isAiActive} syncLabel="synced" isSyncing={false} onSyncNow={() => undefined} />,
      {
        wrapper: ({ children }) => {
          const router = createRouter({
            routeTree: createRootRoute({ component: () => <>{children}</> }),
            history: createMemoryHistory(),
          });
          return <RouterProvider router={router} />;
        },
      },
    );
    await waitFor(() => expect(screen.getByRole("heading", { name: "Dashboard" })).toBeTruthy());
    expect(screen.queryByRole("status")?.textContent ?? null).toBe(expected);
  });

  it.each([
    [
      "Could not run the Codex CLI. Install it and sign in with `codex login`, then try again.",
      "Could not run the Codex CLI. Install it and sign in with codex login, then try again. Open AI settings",
    ],
    ["", "Background updates paused after an error; the next sync retries. Open AI settings"],
  ])(
    "says a paused loop's failure once, without backticks, with the way to the AI settings: %s",
    async (message, expected) => {
      publishBackgroundAiProgress({ kind: "error", message });
      const router = createRouter({
        routeTree: createRootRoute({
          component: () => (
            <DashboardHeader
              isAiActive
              syncLabel="synced"
              isSyncing={false}
              onSyncNow={() => undefined}
              turnInferenceError={message || "Turn inference failed."}
            />
          ),
        }),
        history: createMemoryHistory(),
      });
      render(<RouterProvider router={router} />);
      await screen.findByRole("heading", { name: "Dashboard" });
      expect(screen.getByTestId("background-ai-error").textContent).toBe(expected);
      expect(screen.getByRole("link", { name: "Open AI settings" }).getAttribute("href")).toBe("/settings");
      // No second line: neither the turn verdicts' copy, nor a promise of the next sync.
      expect(screen.queryByTestId("turn-inference-error")).toBeNull();
      expect(screen.queryByRole("status")).toBeNull();
      expect(screen.queryByText("Background updates will fill AI sections after the next sync.")).toBeNull();
    },
  );

  it.each([
    [true, "Turn verdicts were not refreshed: Turn inference returned no valid verdict for 2 pull requests."],
    [false, null],
  ])("names a failed turn inference in the AI line while AI is active (%s)", async (isAiActive, expected) => {
    const router = createRouter({
      routeTree: createRootRoute({
        component: () => (
          <DashboardHeader
            isAiActive={isAiActive}
            syncLabel="synced"
            isSyncing={false}
            onSyncNow={() => undefined}
            turnInferenceError="Turn inference returned no valid verdict for 2 pull requests."
          />
        ),
      }),
      history: createMemoryHistory(),
    });
    render(<RouterProvider router={router} />);
    await screen.findByRole("heading", { name: "Dashboard" });
    expect(screen.queryByTestId("turn-inference-error")?.textContent ?? null).toBe(expected);
  });
});
