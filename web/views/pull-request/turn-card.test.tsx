// @vitest-environment jsdom
import { act, cleanup, render, screen, waitFor, within } from "@testing-library/react";
import { useState, type ComponentProps } from "react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { BriefSections } from "./brief-area";
import { boardItem, brief, reviewThread } from "./testing/detail-fixtures";
import { renderWithRouter } from "./testing/with-router";
import { TurnCard } from "./turn-card";

type TurnCardProps = ComponentProps<typeof TurnCard>;

afterEach(cleanup);

async function renderCard(props: Partial<TurnCardProps> = {}) {
  renderWithRouter(
    <TurnCard
      item={boardItem()}
      aiActive={false}
      aiLoading={false}
      briefLoading={false}
      generating={false}
      onGenerate={() => {}}
      {...props}
    />,
  );
  return screen.findByRole("region", { name: "Turn" });
}

describe("the turn card", () => {
  it.each([
    ["you", "needs_review", "none", "Your move", "why it's your turn", "Waiting on you"],
    ["author", "waiting_on_author", "none", "Waiting on the author", "why it's their turn", "Waiting on author"],
    ["none", "approved", "none", "Approved", "nothing to do right now", "Already approved"],
    ["none", "stale", "none", "Stalled", "no movement in a while", "Stale"],
    ["none", "watching", "overdue", "Stalled", "no movement in a while", "Watching"],
    ["none", "watching", "none", "Watching", "no action needed from you", "Watching"],
  ] as const)(
    "waiting on %s in lane %s (%s) reads %s",
    async (waitingOn, laneId, waitingUrgency, heading, note, status) => {
      const card = await renderCard({ item: boardItem({ waitingOn, laneId, waitingUrgency, waitingAge: "3h" }) });
      expect(within(card).getByRole("heading", { name: heading })).toBeTruthy();
      expect(within(card).getByText(note)).toBeTruthy();
      expect(within(card).getByText(`${status} · 3h`)).toBeTruthy();
    },
  );

  // The pill's rose and amber say the urgency; its words say it too.
  it.each([
    ["you", "overdue", "Waiting on you · 4d · stalled"],
    ["author", "elevated", "Waiting on author · 4d · aging"],
    ["author", "overdue", "Waiting on author · 4d · stalled"],
    ["you", "none", "Waiting on you · 4d"],
  ] as const)("waiting on %s with urgency %s reads %s", async (waitingOn, waitingUrgency, text) => {
    const card = await renderCard({ item: boardItem({ waitingOn, waitingUrgency, waitingAge: "4d" }) });
    expect(within(card).getByText(text)).toBeTruthy();
  });

  it("sends the user to the settings while AI is off", async () => {
    const card = await renderCard();
    expect(
      within(card).getByText(
        "Turn on AI mode in Settings to generate a brief — whose turn it is, what this PR does, where the conversation stands, and what to do next.",
      ),
    ).toBeTruthy();
    expect(within(card).getByRole("link", { name: "Open settings" }).getAttribute("href")).toBe("/settings");
    expect(within(card).queryByRole("button", { name: "Generate brief" })).toBeNull();
  });

  it("says when briefs are sent while AI is active, and generates on request", async () => {
    const onGenerate = vi.fn();
    const card = await renderCard({ aiActive: true, onGenerate });
    expect(
      within(card).getByText(
        "Generate a brief for this PR. Sends its metadata, diff, threads, and comments to your AI provider using your key — when you ask, and in the background while the pull-request detail preview is on.",
      ),
    ).toBeTruthy();
    await userEvent.click(within(card).getByRole("button", { name: "Generate brief" }));
    expect(onGenerate).toHaveBeenCalledOnce();
  });

  it("shows a placeholder while the settings or the brief load", async () => {
    const card = await renderCard({ aiActive: true, briefLoading: true });
    expect(within(card).getByTestId("brief-placeholder")).toBeTruthy();
    expect(within(card).queryByRole("button", { name: "Generate brief" })).toBeNull();
  });

  it("shows a stale brief with its provenance and Regenerate, and the rationale marked tentative", async () => {
    const onGenerate = vi.fn();
    const card = await renderCard({
      aiActive: true,
      brief: brief({ isStale: true }),
      item: boardItem({ turnRationale: "The author pushed after your review.", turnConfidence: "low" }),
      onGenerate,
    });
    expect(within(card).getByText("The author pushed after your review.").textContent).toBe(
      "The author pushed after your review. (tentative)",
    );
    expect(within(card).getByText("Read the parser change and approve it.")).toBeTruthy();
    expect(within(card).getByText("AI-generated · may be inaccurate")).toBeTruthy();
    expect(within(card).getByText("Generated 2h ago · gpt-5-codex")).toBeTruthy();
    expect(within(card).getByText("This PR changed since the brief")).toBeTruthy();
    await userEvent.click(within(card).getByRole("button", { name: "Regenerate" }));
    expect(onGenerate).toHaveBeenCalledOnce();
  });

  it("keeps the focus on Generate brief while it runs and hands it to Regenerate when the brief arrives", async () => {
    const onGenerate = vi.fn();
    let setProps: (props: Partial<TurnCardProps>) => void = () => {};
    function Harness() {
      const [props, set] = useState<Partial<TurnCardProps>>({});
      setProps = set;
      return (
        <TurnCard
          item={boardItem()}
          aiActive
          aiLoading={false}
          briefLoading={false}
          generating={false}
          onGenerate={onGenerate}
          {...props}
        />
      );
    }
    renderWithRouter(<Harness />);
    const generate = await screen.findByRole("button", { name: "Generate brief" });
    generate.focus();
    await userEvent.keyboard("{Enter}");
    expect(onGenerate).toHaveBeenCalledOnce();
    act(() => setProps({ generating: true }));
    // Busy, not disabled: the focus stays, and a second press starts nothing.
    expect((generate as HTMLButtonElement).disabled).toBe(false);
    expect(document.activeElement).toBe(generate);
    await userEvent.keyboard("{Enter}");
    expect(onGenerate).toHaveBeenCalledOnce();
    act(() => setProps({ generating: false, brief: brief() }));
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole("button", { name: "Regenerate" })));
  });

  it("keeps the previous brief beside a failed generation, whose Retry is disabled while generating", async () => {
    const card = await renderCard({
      aiActive: true,
      brief: brief(),
      error: new Error("The model timed out."),
      generating: true,
    });
    expect(within(card).getByRole("alert").textContent).toContain("The model timed out.");
    expect(within(card).getByRole("button", { name: "Retry" }).getAttribute("aria-disabled")).toBe("true");
    expect(within(card).getByRole("button", { name: "Regenerate" }).getAttribute("aria-disabled")).toBe("true");
    expect(within(card).getByText("Read the parser change and approve it.")).toBeTruthy();
  });
});

describe("the brief sections", () => {
  it("list eight threads with their status, the brief's note only on the exact excerpt, and the rest counted", () => {
    const threads = Array.from({ length: 12 }, (_, index) => reviewThread(index));
    threads[0] = reviewThread(0, { awaitingYourReply: true, lastActorLogin: "octo", lastActorName: "Octo Cat" });
    threads[1] = reviewThread(1, { status: "resolved", isOutdated: true });
    const content = brief().content;
    content.conversation.threads = [
      { file: "src/file-2.ts:2", note: "Asks for a test." },
      { file: "src/file-3.ts", note: "Not this one." },
    ];
    render(
      <BriefSections item={boardItem({ reviewThreads: threads, totalThreadCount: 12 })} brief={brief({ content })} />,
    );
    const conversation = screen.getByRole("region", { name: "Conversation so far" });
    const rows = within(conversation).getAllByRole("listitem");
    expect(rows).toHaveLength(8);
    expect(within(rows[0]!).getByText("needs your reply")).toBeTruthy();
    expect(within(rows[0]!).getByText("Octo Cat (octo) replied last")).toBeTruthy();
    expect(within(rows[1]!).getByText("resolved")).toBeTruthy();
    expect(within(rows[1]!).getByText("outdated by new commits")).toBeTruthy();
    expect(within(rows[2]!).getByText("unresolved")).toBeTruthy();
    expect(within(rows[2]!).getByText("Asks for a test.")).toBeTruthy();
    expect(within(rows[2]!).getByText("no replies yet")).toBeTruthy();
    expect(within(conversation).queryByText("Not this one.")).toBeNull();
    expect(within(conversation).getByText("+ 4 more threads")).toBeTruthy();
    expect(within(conversation).getByText("One open question on errors.")).toBeTruthy();
  });

  it("put what changed first, titled with the last look, and leave out empty sections", () => {
    const { rerender } = render(
      <BriefSections
        item={boardItem({ lastSeenAtIso: "2024-05-09T12:00:00Z", lastSeenAt: "1d ago" })}
        brief={brief()}
      />,
    );
    const regions = screen.getAllByRole("region").map((region) => region.getAttribute("aria-label"));
    expect(regions).toEqual(["Since you last looked · 1d ago", "What this PR does"]);
    const since = screen.getByRole("region", { name: "Since you last looked · 1d ago" });
    expect(within(since).getByText("commit")).toBeTruthy();
    expect(within(since).getByText("tokenizer fixes")).toBeTruthy();

    const content = { ...brief().content, sinceYouLooked: [] };
    rerender(
      <BriefSections
        item={boardItem({ totalThreadCount: 1, reviewThreads: [reviewThread(1)] })}
        brief={brief({ content })}
      />,
    );
    expect(screen.getAllByRole("region").map((region) => region.getAttribute("aria-label"))).toEqual([
      "What this PR does",
      "Conversation so far",
    ]);
  });
});
