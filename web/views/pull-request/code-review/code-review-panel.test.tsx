// @vitest-environment jsdom
import { act, cleanup, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { QueryClientProvider } from "@tanstack/react-query";
import {
  CodeReviewPanel,
  CodeReviewSection,
  ConversationNavigator,
  enterpriseReviewReason,
  type CodeReviewPanelProps,
} from "./code-review-section";
import { standInDataLayer } from "../../../data-layer/testing/stand-in-layer";
import { createQueryClient } from "../../../hooks/query-client";
import { afterSync } from "../../../hooks/sync/use-sync-mutation";
import { CodeReviewRunnerProvider, createCodeReviewRunner } from "../../../hooks/use-code-review-runner";
import type { DiffReviewThread, PullRequestDiff, ReviewFinding, ReviewRun, RunState } from "./review-types";
import { reviewPromptVersion } from "../../../review/prompt";
import type { StaleReason } from "../../../review/runs";
import { loadMarkdownRenderer } from "../../markdown";
import { ObserverStandIn } from "./testing/observer-stand-in";

// The views load the Markdown renderer on first use; here it is there from the start.
beforeAll(loadMarkdownRenderer);

afterEach(cleanup);

const patch = "@@ -1,3 +1,3 @@\n one\n-two\n+TWO\n three";

const finding = (overrides: Partial<ReviewFinding> = {}): ReviewFinding => ({
  title: "Uppercase breaks the parser",
  body: "The parser expects **lower case**.",
  priority: "high",
  confidence: 0.8,
  category: "bug",
  location: { filePath: "src/a.ts", lineStart: 2, lineEnd: 2, side: "new" },
  ...overrides,
});

const run = (overrides: Partial<ReviewRun> = {}): ReviewRun => ({
  reviewer: "codex",
  model: "gpt-5-codex",
  effort: "high",
  headSha: "0123456789abcdef0123",
  promptVersion: reviewPromptVersion,
  generatedAt: new Date(Date.now() - 3600_000).toISOString(),
  content: {
    overallCorrectness: "incorrect",
    overallExplanation: "One *real* bug.",
    overallConfidence: 0.875,
    findings: [finding()],
  },
  staleReason: null,
  isStale: false,
  ...overrides,
});

const thread = (overrides: Partial<DiffReviewThread> = {}): DiffReviewThread => ({
  id: "T1",
  isResolved: false,
  isOutdated: false,
  filePath: "src/a.ts",
  line: 2,
  side: "old",
  comments: [
    {
      id: "c1",
      authorLogin: "hubot",
      authorName: "Hu Bot",
      body: "Why *two*?",
      createdAt: "2024-05-01T00:00:00Z",
      updatedAt: "2024-05-02T00:00:00Z",
      url: "https://github.com/octo/app/pull/1#r1",
    },
  ],
  ...overrides,
});

const diff = (threads: DiffReviewThread[] = [thread()]): PullRequestDiff => ({
  headSha: "0123456789abcdef0123",
  files: [
    { path: "src/a.ts", status: "modified", additions: 1, deletions: 1, patch },
    { path: "logo.png", status: "added", additions: 0, deletions: 0 },
  ],
  reviewThreads: threads,
});

function renderPanel(props: Partial<CodeReviewPanelProps> = {}) {
  const onRun = vi.fn();
  render(
    <CodeReviewPanel
      reviews={{ data: [run()], isLoading: false }}
      diff={{ data: diff(), isLoading: false }}
      runState={{ kind: "idle" }}
      onRun={onRun}
      {...props}
    />,
  );
  return onRun;
}

describe("the code-review panel", () => {
  it("summarises the stored run and lists its findings with their places", () => {
    renderPanel();
    const summary = screen.getByRole("region", { name: "Review summary" });
    expect(within(summary).getByText("incorrect")).toBeTruthy();
    expect(within(summary).getByText("88% confidence")).toBeTruthy();
    expect(within(summary).getByText("gpt-5-codex · high")).toBeTruthy();
    expect(within(summary).getByText("0123456789ab")).toBeTruthy();
    expect(within(summary).getByText("real").tagName).toBe("EM");
    const full = screen.getByRole("region", { name: "Full review" });
    expect(within(full).getByText("1 finding")).toBeTruthy();
    const card = within(full).getByRole("article", { name: "Uppercase breaks the parser" });
    expect(within(card).getByRole("img", { name: "Codex avatar" })).toBeTruthy();
    expect(within(card).getByText("commented 1h ago")).toBeTruthy();
    for (const text of ["bug", "high", "80%", "src/a.ts:2", "Local AI · not on GitHub"])
      expect(within(card).getByText(text)).toBeTruthy();
    expect(card.classList.contains("review-comment-entry")).toBe(true);
  });

  it.each<[StaleReason, string, string]>([
    [
      "code_changed",
      "Code changed since this review",
      "These findings remain visible for context, but the effective pull request diff needs a fresh review.",
    ],
    [
      "review_contract_changed",
      "The review method has changed",
      "Run this review again to use the current review contract.",
    ],
  ])("explains a run stale for %s and re-runs it", async (staleReason, title, text) => {
    const onRun = renderPanel({ reviews: { data: [run({ isStale: true, staleReason })], isLoading: false } });
    const notice = screen.getByRole("status");
    expect(within(notice).getByText(title)).toBeTruthy();
    expect(within(notice).getByText(text)).toBeTruthy();
    expect(screen.getByText("stale — re-run review")).toBeTruthy();
    await userEvent.click(within(notice).getByRole("button", { name: "Re-run review" }));
    expect(onRun).toHaveBeenCalledOnce();
  });

  it.each<[string, Partial<CodeReviewPanelProps>, string]>([
    ["loading", { reviews: { isLoading: true } }, "Loading saved reviews…"],
    ["failed", { reviews: { isLoading: false, error: new Error("Database is locked.") } }, "Database is locked."],
    ["empty", { reviews: { data: [], isLoading: false } }, "No code review has been run for this pull request yet."],
    [
      "running first",
      { reviews: { data: [], isLoading: false }, runState: { kind: "running", startedAt: "" } },
      "The AI review is running. GitHub review conversations remain visible below while it runs.",
    ],
    [
      "running again",
      { runState: { kind: "running", startedAt: "" } },
      "A fresh AI review is replacing the previous result. GitHub review conversations remain visible below while it runs.",
    ],
    [
      "failed run",
      { runState: { kind: "error", message: "codex exited with status 1", failedAt: "" } },
      "codex exited with status 1",
    ],
  ])("shows the %s state and keeps the GitHub thread on the diff", (_name, props, text) => {
    renderPanel(props);
    expect(screen.getByText(text)).toBeTruthy();
    expect(screen.getByText("GitHub conversation")).toBeTruthy();
  });

  it("says a failed run right under the run button, before the saved review", () => {
    renderPanel({ runState: { kind: "error", message: "git failed: fatal: could not read Username", failedAt: "" } });
    const alert = screen.getByRole("alert");
    const button = screen.getByRole("button", { name: "Run review" });
    const summary = screen.getByRole("region", { name: "Review summary" });
    // Document order: button, then the failure, then the summary and its findings.
    expect(button.compareDocumentPosition(alert) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    expect(alert.compareDocumentPosition(summary) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    expect(alert.textContent).toBe("git failed: fatal: could not read Username");
  });

  it("hands the focus from Re-run review to the run button, which keeps it while the review runs", async () => {
    const stale = { data: [run({ isStale: true, staleReason: "code_changed" as const })], isLoading: false };
    const onRun = vi.fn();
    const panel = (runState: RunState) => (
      <CodeReviewPanel reviews={stale} diff={{ data: diff([]), isLoading: false }} runState={runState} onRun={onRun} />
    );
    const { rerender } = render(panel({ kind: "idle" }));
    await userEvent.click(screen.getByRole("button", { name: "Re-run review" }));
    expect(onRun).toHaveBeenCalledTimes(1);
    rerender(panel({ kind: "running", startedAt: "" } as RunState));
    expect(screen.queryByRole("button", { name: "Re-run review" })).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Running review" }));
  });

  it("on GitHub Enterprise, disables Run review and Re-run review and says why", async () => {
    const onRun = renderPanel({
      reviews: { data: [run({ isStale: true, staleReason: "code_changed" })], isLoading: false },
      unavailableReason: enterpriseReviewReason,
    });
    const button = screen.getByRole("button", { name: "Run review" }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    expect(screen.getByText(enterpriseReviewReason).id).toBe(button.getAttribute("aria-describedby"));
    expect((screen.getByRole("button", { name: "Re-run review" }) as HTMLButtonElement).disabled).toBe(true);
    await userEvent.click(button).catch(() => undefined);
    expect(onRun).not.toHaveBeenCalled();
  });

  it("makes the run button unavailable while running, without taking its focus, and keeps the saved findings on the diff", async () => {
    const onRun = renderPanel({ runState: { kind: "running", startedAt: "" } as RunState });
    const button = screen.getByRole("button", { name: "Running review" });
    expect(button.getAttribute("aria-disabled")).toBe("true");
    button.focus();
    expect(document.activeElement).toBe(button);
    await userEvent.click(button);
    expect(onRun).not.toHaveBeenCalled();
    expect(screen.getByText("Codex is reviewing a checked-out worktree. This can take a few minutes.")).toBeTruthy();
    expect(
      screen.getByText("The saved AI annotations remain visible until the replacement review finishes successfully."),
    ).toBeTruthy();
    expect(document.getElementById("ai-review-comment-0-src-a-ts-2")).toBeTruthy();
  });

  it("shows under the running line what the agent last said", () => {
    renderPanel({
      runState: {
        kind: "running",
        startedAt: "",
        activity: "Codex is waiting for the network to reach its model service.",
      } as RunState,
    });
    expect(screen.getByRole("status").textContent).toBe(
      "Codex is reviewing a checked-out worktree. This can take a few minutes." +
        "Codex is waiting for the network to reach its model service.",
    );
  });

  it("says a clean run found nothing and lists unlocated findings only in the full review", () => {
    const { rerender } = render(
      <CodeReviewPanel
        reviews={{
          data: [run({ reviewer: "deep_scan", content: { ...run().content, findings: [] } })],
          isLoading: false,
        }}
        diff={{ data: diff([]), isLoading: false }}
        runState={{ kind: "idle" }}
        onRun={() => {}}
      />,
    );
    expect(screen.getByText("Deep Scan found no grounded issues in this change.")).toBeTruthy();
    rerender(
      <CodeReviewPanel
        reviews={{
          data: [run({ content: { ...run().content, findings: [finding({ location: null })] } })],
          isLoading: false,
        }}
        diff={{ data: diff([]), isLoading: false }}
        runState={{ kind: "idle" }}
        onRun={() => {}}
      />,
    );
    expect(screen.getAllByRole("article")).toHaveLength(1);
    expect(screen.queryByRole("navigation", { name: "Review conversation navigation" })).toBeNull();
  });
});

describe("AI-written Markdown", () => {
  it("loads no remote image in a finding or the summary until the user follows it", () => {
    const image = "![tracker](https://tracker.example/pixel.png)";
    renderPanel({
      reviews: {
        isLoading: false,
        data: [run({ content: { ...run().content, overallExplanation: image, findings: [finding({ body: image })] } })],
      },
    });
    expect(document.querySelector("img[src^='https://tracker']")).toBeNull();
    expect(screen.getAllByRole("link", { name: "tracker" }).length).toBeGreaterThanOrEqual(2);
  });
});

describe("the annotated diff", () => {
  it("draws findings and threads on their lines and groups the threads it cannot place", () => {
    renderPanel({
      diff: {
        isLoading: false,
        data: diff([
          thread(),
          thread({ id: "far", line: 40, side: "new" }),
          thread({ id: "img", filePath: "logo.png", comments: [] }),
        ]),
      },
    });
    const file = document.querySelector(".review-diff-file") as HTMLElement;
    expect(within(file).getByText("src/a.ts")).toBeTruthy();
    expect(within(file).getByText("TWO")).toBeTruthy();
    const inline = document.getElementById("ai-review-comment-0-src-a-ts-2")!;
    expect(inline.tabIndex).toBe(0);
    const onDiff = document.getElementById("github-review-thread-T1")!;
    expect(file.contains(onDiff)).toBe(true);
    expect(within(onDiff).getByText("Unresolved")).toBeTruthy();
    expect(within(onDiff).getByText("@hubot")).toBeTruthy();
    expect(within(onDiff).getByText("edited")).toBeTruthy();
    expect(within(onDiff).getByRole("link", { name: "Open hubot's comment on GitHub" })).toBeTruthy();
    const outside = within(file).getByRole("region", { name: "Conversations outside this visible hunk" });
    expect(outside.querySelector("#github-review-thread-far")).toBeTruthy();
    const without = screen.getByRole("region", { name: "Conversations without a textual diff" });
    expect(within(without).getByText("GitHub did not return the comments in this conversation.")).toBeTruthy();
  });

  it("names a file too large to show, links to it on GitHub and keeps its conversations beside it", () => {
    const githubUrl = "https://github.com/octo/app/pull/1/files#diff-abc";
    renderPanel({
      diff: {
        isLoading: false,
        data: {
          headSha: null,
          files: [
            { path: "gen/blob.txt", status: "added", additions: 1, deletions: 0, tooLarge: true, githubUrl },
            { path: "src/a.ts", status: "modified", additions: 1, deletions: 1, patch },
          ],
          reviewThreads: [thread({ id: "big", filePath: "gen/blob.txt", line: 1, side: "new" })],
        },
      },
    });
    const [big, small] = [...document.querySelectorAll(".review-diff-file")] as HTMLElement[];
    expect(within(big!).getByText("gen/blob.txt")).toBeTruthy();
    expect(within(big!).getByText("not shown: too large")).toBeTruthy();
    expect(within(big!).queryByRole("table")).toBeNull();
    expect(within(big!).getByRole("link", { name: "View gen/blob.txt on GitHub" }).getAttribute("href")).toBe(
      githubUrl,
    );
    expect(within(big!).getByRole("region", { name: "Conversations on this file" })).toBeTruthy();
    expect(within(small!).getByRole("table", { name: "Diff of src/a.ts" })).toBeTruthy();
  });

  it("shows the threads in one group when no file has a patch", () => {
    renderPanel({
      diff: {
        isLoading: false,
        data: {
          headSha: null,
          files: [{ path: "a.bin", status: "added", additions: 0, deletions: 0 }],
          reviewThreads: [thread()],
        },
      },
    });
    expect(screen.getByText("No textual diff to show.")).toBeTruthy();
    expect(screen.getByRole("region", { name: "GitHub review conversations" })).toBeTruthy();
  });

  it.each([
    ["failed", { isLoading: false, error: new Error("git fetch failed.") }, "git fetch failed."],
    ["failed with a plain value", { isLoading: false, error: "boom" }, "Could not load the diff."],
    ["loading", { isLoading: true }, "Loading diff and GitHub conversations…"],
  ])("says when the diff is %s", (_name, state, text) => {
    renderPanel({ diff: state });
    expect(screen.getByText(text)).toBeTruthy();
  });
});

describe("the keyboard on the diff", () => {
  it("Tab walks from the navigator through the threads, the finding and the links in line order", async () => {
    const two = "@@ -1,4 +1,4 @@\n one\n-two\n+TWO\n three\n-four\n+FOUR";
    renderPanel({
      reviews: {
        data: [
          run({
            content: {
              ...run().content,
              findings: [finding({ location: { filePath: "src/a.ts", lineStart: 3, lineEnd: 3, side: "new" } })],
            },
          }),
        ],
        isLoading: false,
      },
      diff: {
        data: {
          headSha: "0123456789abcdef0123",
          files: [{ path: "src/a.ts", status: "modified", additions: 2, deletions: 2, patch: two }],
          // Given out of line order: the diff, not the list, sets the order.
          reviewThreads: [thread({ id: "late", line: 4, side: "new" }), thread({ id: "early", line: 2, side: "old" })],
        },
        isLoading: false,
      },
    });
    const nav = screen.getByRole("navigation", { name: "Review conversation navigation" });
    within(nav).getByRole("combobox", { name: "Jump to review conversation" }).focus();
    const stops: string[] = [];
    for (let step = 0; step < 5; step += 1) {
      await userEvent.tab();
      const active = document.activeElement!;
      stops.push(active.closest("[id]")?.id + ":" + active.tagName.toLowerCase());
    }
    expect(stops).toEqual([
      "github-review-thread-early:summary",
      "github-review-thread-early:a",
      "ai-review-comment-0-src-a-ts-3:article",
      "github-review-thread-late:summary",
      "github-review-thread-late:a",
    ]);
  });
});

describe("the conversation navigator", () => {
  it("steps through threads then findings, focusing each anchor", async () => {
    const scrolled = vi.fn();
    Element.prototype.scrollIntoView = scrolled;
    renderPanel();
    const nav = screen.getByRole("navigation", { name: "Review conversation navigation" });
    const select = within(nav).getByRole("combobox", { name: "Jump to review conversation" }) as HTMLSelectElement;
    expect([...select.options].map((option) => option.text)).toEqual([
      "GitHub · hubot · src/a.ts:2",
      "Codex · src/a.ts:2 · Uppercase breaks the parser",
    ]);
    expect(within(nav).getByText("1 of 2")).toBeTruthy();
    expect(
      (within(nav).getByRole("button", { name: "Previous review conversation" }) as HTMLButtonElement).disabled,
    ).toBe(true);
    await userEvent.click(within(nav).getByRole("button", { name: "Next review conversation" }));
    expect(within(nav).getByText("2 of 2")).toBeTruthy();
    expect(document.activeElement?.id).toBe("ai-review-comment-0-src-a-ts-2");
    expect(scrolled).toHaveBeenCalledWith({ block: "center", behavior: "instant" });
    await userEvent.selectOptions(select, "0");
    expect(document.activeElement?.tagName).toBe("SUMMARY");
    expect(document.activeElement?.parentElement?.id).toBe("github-review-thread-T1");
  });

  it("scrolls to and focuses a target whose file is drawn only after the jump", async () => {
    const scrolled = vi.fn();
    Element.prototype.scrollIntoView = scrolled;
    render(
      <ConversationNavigator
        entries={[
          { anchorId: "near", label: "a.ts:1", source: "GitHub" },
          { anchorId: "far", label: "z.ts:9", source: "Codex" },
        ]}
      />,
    );
    await userEvent.click(screen.getByRole("button", { name: "Next review conversation" }));
    expect(screen.getByText("2 of 2")).toBeTruthy();
    expect(scrolled).not.toHaveBeenCalled();
    const late = document.createElement("article");
    late.id = "far";
    late.tabIndex = 0;
    document.body.append(late);
    await waitFor(() => expect(document.activeElement).toBe(late));
    expect(scrolled).toHaveBeenCalledWith({ block: "center", behavior: "instant" });
    late.remove();
  });
});

// Told inside act, since the chunks' state changes with it.
const tellNear = (near: (target: Element) => boolean) => act(() => ObserverStandIn.tell(near));

describe("the diff far from the view", () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    ObserverStandIn.all = [];
  });

  // 120 unchanged lines around one change, a thread on line 70: eight chunks of rows (16 each, then 9), the thread in the fifth.
  const longPatch = [
    "@@ -1,120 +1,120 @@",
    ...Array.from({ length: 120 }, (_, at) => (at === 59 ? `-old ${at + 1}\n+new ${at + 1}` : ` line ${at + 1}`)),
  ].join("\n");
  const longDiff: PullRequestDiff = {
    headSha: "0123456789abcdef0123",
    files: [{ path: "src/long.ts", status: "modified", additions: 1, deletions: 1, patch: longPatch }],
    reviewThreads: [thread({ filePath: "src/long.ts", line: 70, side: "new" })],
  };
  const groups = () => [
    ...document.querySelectorAll<HTMLElement>('[aria-label="Diff of src/long.ts"] > [role=rowgroup]'),
  ];

  it("holds far chunks by their height, draws them near the view, and always draws the one with a card", async () => {
    vi.stubGlobal("IntersectionObserver", ObserverStandIn);
    // The chunks come near together and are drawn over the next frames.
    let frames: FrameRequestCallback[] = [];
    let time = 0;
    vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => frames.push(callback));
    // Frames 16 ms apart, whatever the machine's own clock says.
    const nextFrame = () =>
      act(() => {
        const now = frames;
        frames = [];
        time += 16;
        for (const callback of now) callback(time);
      });
    renderPanel({ reviews: { data: [], isLoading: false }, diff: { data: longDiff, isLoading: false } });
    await waitFor(() => expect(groups()).toHaveLength(8));
    const chunks = groups();
    const [first, second, third] = chunks as [HTMLElement, HTMLElement, HTMLElement];
    const carded = chunks[4]!;
    const last = chunks[7]!;
    const rowsOf = (group: HTMLElement) => group.querySelectorAll("[role=row]").length;
    // Until the observer has said anything: only the chunk with the thread's card.
    expect(chunks.map(rowsOf)).toEqual([0, 0, 0, 0, 17, 0, 0, 0]);
    expect(carded.querySelector("#github-review-thread-T1")).toBeTruthy();
    expect(first.style.height).toBe("20.5rem");
    expect(chunks.map((group) => Number(group.dataset.rows))).toEqual([16, 16, 16, 16, 16, 16, 16, 9]);

    tellNear((target) => target === first || target === second || target === third || target === last);
    expect(rowsOf(first)).toBe(0);
    nextFrame();
    // A frame's first budget of 16 rows: one chunk a frame.
    expect(chunks.map(rowsOf)).toEqual([16, 0, 0, 0, 17, 0, 0, 0]);
    expect(within(first).getAllByText("line 1")).toHaveLength(2);
    expect(first.style.height).toBe("");
    nextFrame();
    nextFrame();
    nextFrame();
    expect(chunks.map(rowsOf)).toEqual([16, 16, 16, 0, 17, 0, 0, 9]);

    // Far again: its rows go, the height it was drawn at stays; one not laid out keeps the one it had.
    first.getBoundingClientRect = () => ({ top: 0, bottom: 1000, height: 1000 }) as DOMRect;
    tellNear(() => false);
    nextFrame();
    expect(chunks.map(rowsOf)).toEqual([0, 0, 0, 0, 17, 0, 0, 0]);
    expect(carded.querySelector("#github-review-thread-T1")).toBeTruthy();
    expect(first.style.height).toBe("1000px");
    expect(second.style.height).toBe("20rem");
    expect(last.style.height).toBe("11.25rem");
  });
});

describe("the open panel after a sync", () => {
  it("shows the stale notice once a sync has stored a new head, without leaving the tab", async () => {
    let head = "old";
    const layer = {
      getDesktopGithubSettingsStatus: async () => ({ apiBaseUrl: "https://api.github.com" }),
      listDesktopAiReviews: async () =>
        head === "old" ? [run()] : [run({ staleReason: "code_changed", isStale: true })],
      getDesktopPullRequestDiff: async () => diff(),
    };
    standInDataLayer(layer as never);
    const client = createQueryClient();
    render(
      <QueryClientProvider client={client}>
        <CodeReviewRunnerProvider runner={createCodeReviewRunner(() => new Promise(() => undefined))}>
          <CodeReviewSection pullRequestId="github:octo~app:1" scope={{}} scopeKey="" />
        </CodeReviewRunnerProvider>
      </QueryClientProvider>,
    );
    await screen.findByRole("region", { name: "Review summary" });
    expect(screen.queryByText("Code changed since this review")).toBeNull();
    head = "new";
    await afterSync(client, { status: "synced" });
    expect(await screen.findByText("Code changed since this review")).toBeTruthy();
  });
});
