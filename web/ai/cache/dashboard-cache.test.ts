import { describe, expect, it } from "vitest";
import { createCacheHarness, fullIdsOf } from "../testing/cache-harness";
import { viewer } from "../testing/store";

async function boardOfThree() {
  const harness = await createCacheHarness();
  const ids: string[] = [];
  for (const number of [1, 2, 3]) {
    ids.push(
      await harness.ingest({
        number,
        author: "alice",
        updatedAt: `2024-05-0${number}T00:00:00Z`,
        requestedReviewers: [viewer],
        issueComments: [
          { id: `IC${number}`, login: "alice", body: `Ready ${number}.`, createdAt: `2024-05-0${number}T00:00:00Z` },
        ],
      }),
    );
  }
  return { harness, ids };
}

describe("the dashboard cache", () => {
  it("generates, then reads back fresh and regenerates without a second model call", async () => {
    const { harness, ids } = await boardOfThree();
    const input = await harness.boardInput();
    const generated = await harness.operations.generateDesktopAiDashboard(input);
    expect(harness.callsOf("ai_dashboard")).toHaveLength(1);
    expect(harness.callsOf("turn_inference")).toHaveLength(1);
    expect(generated.isStale).toBe(false);
    expect(generated.content.cards.map((card) => card.pullRequestId).sort()).toEqual([...ids].sort());
    expect(Object.keys(generated.content.cards[0]!)).toEqual([
      "pullRequestId",
      "summary",
      "sinceYouLooked",
      "nextAction",
    ]);

    const read = await harness.operations.getDesktopAiDashboard(input);
    expect(read).toEqual(generated);
    // No brief exists yet: every pull request on the board is listed, in input order.
    expect(await harness.operations.getDesktopAiFreshness(input)).toEqual({
      dashboardStale: false,
      stalePrBriefIds: input.items.map((item) => item.id),
    });

    const again = await harness.operations.generateDesktopAiDashboard(input);
    expect(harness.callsOf("ai_dashboard")).toHaveLength(1);
    expect(harness.callsOf("turn_inference")).toHaveLength(1);
    expect(again).toEqual(generated);
  });

  it("sends only the pull request with a new comment in full, the others with their stored summaries", async () => {
    const { harness, ids } = await boardOfThree();
    await harness.operations.generateDesktopAiDashboard(await harness.boardInput());
    await harness.ingest({
      number: 2,
      author: "alice",
      updatedAt: "2024-05-02T00:00:00Z",
      requestedReviewers: [viewer],
      issueComments: [
        { id: "IC2", login: "alice", body: "Ready 2.", createdAt: "2024-05-02T00:00:00Z" },
        { id: "IC2b", login: "bob", body: "One more thing.", createdAt: "2024-05-02T00:00:00Z" },
      ],
    });
    const input = await harness.boardInput();
    expect((await harness.operations.getDesktopAiDashboard(input))!.isStale).toBe(true);
    expect((await harness.operations.getDesktopAiFreshness(input)).dashboardStale).toBe(true);

    const result = await harness.operations.generateDesktopAiDashboard(input);
    const call = harness.callsOf("ai_dashboard")[1]!;
    expect(fullIdsOf(call.user)).toEqual([ids[1]]);
    expect(call.user).toContain(
      `known summary (authoritative — reuse, do not re-derive):\n    Machine record of ${ids[0]}`,
    );
    expect(call.system).toContain("Some pull requests are listed as context only");
    expect(result.content.cards).toHaveLength(3);
    expect((await harness.operations.getDesktopAiDashboard(input))!.isStale).toBe(false);
  });

  it("counts every card stale after a model change, and force sends every item and infers every verdict again", async () => {
    const { harness } = await boardOfThree();
    const input = await harness.boardInput();
    await harness.operations.generateDesktopAiDashboard(input);
    harness.settings.model = "gpt-6";
    expect((await harness.operations.getDesktopAiDashboard(input))!.isStale).toBe(true);
    expect((await harness.operations.getDesktopAiFreshness(input)).dashboardStale).toBe(true);
    harness.settings.model = "gpt-5.5";
    await harness.operations.generateDesktopAiDashboard(input, { force: true });
    expect(harness.callsOf("turn_inference")).toHaveLength(2);
    expect(fullIdsOf(harness.callsOf("ai_dashboard")[1]!.user)).toHaveLength(3);
  });

  it("reads the board before its verdicts arrived as fresh, as generation saw it", async () => {
    const { harness } = await boardOfThree();
    const structural = await harness.boardInput();
    await harness.operations.generateDesktopAiDashboard(structural);
    // The board after the verdicts: every item carries the AI turn.
    const turns = (await harness.operations.getDesktopAiTurnVerdicts(structural)).turns;
    expect(Object.keys(turns)).toHaveLength(3);
    const withVerdicts = harness.operations.applyTurnVerdicts(structural, turns);
    for (const input of [structural, withVerdicts]) {
      expect((await harness.operations.getDesktopAiDashboard(input))!.isStale).toBe(false);
      expect((await harness.operations.getDesktopAiFreshness(input)).dashboardStale).toBe(false);
    }
  });

  it("gives a verdict that changed in the refresh a new fingerprint, so its item goes in full", async () => {
    const { harness, ids } = await boardOfThree();
    const input = await harness.boardInput();
    await harness.operations.generateDesktopAiDashboard(input);
    // A new fact changes one turn input; its verdict comes back with another owner.
    await harness.ingest({
      number: 3,
      author: "alice",
      updatedAt: "2024-05-03T00:00:00Z",
      requestedReviewers: [viewer],
      draft: true,
      issueComments: [{ id: "IC3", login: "alice", body: "Ready 3.", createdAt: "2024-05-03T00:00:00Z" }],
    });
    harness.handlers.turn_inference = (request) => ({
      turns: [...request.user.matchAll(/^Pull request (\S+): /gm)].map((match) => ({
        pullRequestId: match[1],
        owner: "none",
        rationale: "Parked as a draft.",
        evidence: [match[1]],
        confidence: "low",
      })),
    });
    await harness.operations.generateDesktopAiDashboard(await harness.boardInput());
    const call = harness.callsOf("ai_dashboard")[1]!;
    expect(fullIdsOf(call.user)).toEqual([ids[2]]);
    expect(call.user).toContain("turn rationale: Parked as a draft. (tentative)");
  });

  it.each([["no items", { items: [] }, "There are no open reviews to brief right now."]])(
    "fails to generate with %s",
    async (_name, change, message) => {
      const { harness } = await boardOfThree();
      const input = { ...(await harness.boardInput()), ...change };
      await expect(harness.operations.generateDesktopAiDashboard(input)).rejects.toThrow(message);
      expect(await harness.operations.getDesktopAiFreshness(input)).toEqual({
        dashboardStale: false,
        stalePrBriefIds: [],
      });
    },
  );

  it("fails to generate while AI is off, and reads without checking it", async () => {
    const { harness } = await boardOfThree();
    const input = await harness.boardInput();
    await harness.operations.generateDesktopAiDashboard(input);
    harness.settings.enabled = false;
    await expect(harness.operations.generateDesktopAiDashboard(input)).rejects.toThrow(
      "AI mode is not enabled. Turn it on in Settings.",
    );
    expect(await harness.operations.getDesktopAiDashboard(input)).not.toBeNull();
    expect(await harness.operations.getDesktopAiFreshness(input)).toEqual({
      dashboardStale: false,
      stalePrBriefIds: [],
    });
  });

  it("leaves the earlier summary and cards when the model call or its answer fails", async () => {
    const { harness } = await boardOfThree();
    const input = await harness.boardInput();
    const first = await harness.operations.generateDesktopAiDashboard(input);
    harness.handlers.ai_dashboard = () => ({ startHere: { headline: " " } });
    await expect(harness.operations.generateDesktopAiDashboard(input, { force: true })).rejects.toThrow(
      "The model's answer left out the Start here headline, so the dashboard was not updated. Try again, or pick another model in Settings.",
    );
    harness.handlers.ai_dashboard = () => {
      throw new Error("Codex error: boom");
    };
    await expect(harness.operations.generateDesktopAiDashboard(input, { force: true })).rejects.toThrow(
      "Codex error: boom",
    );
    expect(await harness.operations.getDesktopAiDashboard(input)).toEqual(first);
  });

  it("reads null without a summary, with no card for the input, or with an unreadable summary", async () => {
    const { harness } = await boardOfThree();
    const input = await harness.boardInput();
    expect(await harness.operations.getDesktopAiDashboard(input)).toBeNull();
    await harness.operations.generateDesktopAiDashboard(input);
    expect(await harness.operations.getDesktopAiDashboard({ ...input, items: [] })).toBeNull();
    await harness.database.execute(
      "update ai_summaries set content_json = '{\"startHere\":null}' where kind = 'ai-dashboard'",
    );
    expect(await harness.operations.getDesktopAiDashboard(input)).toBeNull();
    expect((await harness.operations.getDesktopAiFreshness(input)).dashboardStale).toBe(true);
    // Every card is current, but the summary is not: generation asks again with every item as context.
    await harness.operations.generateDesktopAiDashboard(input);
    const call = harness.callsOf("ai_dashboard")[1]!;
    expect(fullIdsOf(call.user)).toEqual([]);
    expect(call.user).toContain("Other open pull requests (context only");
    expect((await harness.operations.getDesktopAiDashboard(input))!.content.cards).toHaveLength(3);
  });

  it("fails with the missing-summary sentence when every card is current but the summary row is gone", async () => {
    const { harness } = await boardOfThree();
    const input = await harness.boardInput();
    await harness.operations.generateDesktopAiDashboard(input);
    await harness.database.execute("delete from ai_summaries");
    await expect(harness.operations.generateDesktopAiDashboard(input)).rejects.toThrow(
      "The dashboard summary is missing; regenerate it.",
    );
  });

  it("prunes cards and verdicts of pull requests no longer in the input", async () => {
    const { harness, ids } = await boardOfThree();
    const input = await harness.boardInput();
    await harness.operations.generateDesktopAiDashboard(input);
    const smaller = { ...input, items: input.items.filter((item) => item.id !== ids[0]) };
    await harness.operations.generateDesktopAiDashboard(smaller);
    const rows = async (table: string) =>
      (
        await harness.database.select<{ pull_request_id: string }>(`select pull_request_id from ${table} order by 1`)
      ).map((row) => row.pull_request_id);
    expect(await rows("ai_dashboard_cards")).toEqual([ids[1], ids[2]].sort());
    expect(await rows("ai_turn_verdicts")).toEqual([ids[1], ids[2]].sort());
  });
});
