import { describe, expect, it } from "vitest";
import { createCacheHarness, turnIdsOf } from "../testing/cache-harness";
import { viewer } from "../testing/store";

async function boardOf(count: number) {
  const harness = await createCacheHarness();
  const ids: string[] = [];
  for (let number = 1; number <= count; number += 1) {
    ids.push(
      await harness.ingest({
        number,
        author: "alice",
        updatedAt: `2024-05-0${number}T00:00:00Z`,
        requestedReviewers: [viewer],
      }),
    );
  }
  const input = await harness.boardInput();
  const provider = { provider: "codex" as const, model: "gpt-5.5" };
  return { harness, ids, input, provider };
}

const failureRecord = async (harness: Awaited<ReturnType<typeof createCacheHarness>>) =>
  (
    await harness.database.select<{ value_json: string }>(
      "select value_json from app_settings where key = 'ai-turn-inference-last-failure'",
    )
  )[0]?.value_json;

describe("turn verdicts", () => {
  it("store the singular failure sentence when 2 of 3 get a verdict, and a clean refresh deletes it", async () => {
    const { harness, ids, input, provider } = await boardOf(3);
    harness.handlers.turn_inference = (request) => ({
      turns: turnIdsOf(request.user)
        .slice(0, 2)
        .map((id) => ({ pullRequestId: id, owner: "viewer", rationale: "r", evidence: [id], confidence: "high" })),
    });
    const first = await harness.operations.refreshTurnVerdicts(harness.database, input, provider, false);
    expect(first.errorMessage).toBe("Turn inference returned no valid verdict for 1 pull request.");
    expect(Object.keys(first.turns)).toHaveLength(2);
    expect(await harness.operations.getDesktopAiTurnVerdicts(input)).toEqual(first);

    // Only the one without a verdict is asked again.
    delete harness.handlers.turn_inference;
    harness.handlers.turn_inference = (request) => ({
      turns: turnIdsOf(request.user).map((id) => ({
        pullRequestId: id,
        owner: "author",
        rationale: "r2",
        evidence: [id],
        confidence: "low",
      })),
    });
    const second = await harness.operations.refreshTurnVerdicts(harness.database, input, provider, false);
    expect(turnIdsOf(harness.callsOf("turn_inference")[1]!.user)).toEqual(
      input.items.map((item) => item.id).filter((id) => !Object.hasOwn(first.turns, id)),
    );
    expect(second.errorMessage).toBeUndefined();
    expect(Object.keys(second.turns).sort()).toEqual([...ids].sort());
    expect(await failureRecord(harness)).toBeUndefined();
  });

  it("names 2 pull requests in the plural when 1 of 3 gets a verdict", async () => {
    const { harness, input, provider } = await boardOf(3);
    harness.handlers.turn_inference = (request) => ({
      turns: turnIdsOf(request.user)
        .slice(0, 1)
        .map((id) => ({ pullRequestId: id, owner: "viewer", rationale: "r", evidence: [id], confidence: "high" })),
    });
    const result = await harness.operations.refreshTurnVerdicts(harness.database, input, provider, false);
    expect(result.errorMessage).toBe("Turn inference returned no valid verdict for 2 pull requests.");
  });

  it.each([
    [
      "an error with a sentence",
      () => {
        throw new Error(
          "Codex reports your plan's usage limit is reached. Wait for the window to reset and try again.",
        );
      },
      "Codex reports your plan's usage limit is reached. Wait for the window to reset and try again.",
    ],
    [
      "a thrown value that is not an error",
      () => {
        throw "nope";
      },
      "Turn inference failed for changed pull requests.",
    ],
    ["an answer without turns", () => ({}), "The model response was missing turn verdicts."],
  ])("record %s, keep earlier verdicts, and never fail the dashboard", async (_name, answer, message) => {
    const { harness, input } = await boardOf(2);
    await harness.operations.generateDesktopAiDashboard(input);
    await harness.ingest({
      number: 1,
      author: "alice",
      updatedAt: "2024-05-01T00:00:00Z",
      requestedReviewers: [viewer],
      draft: true,
    });
    harness.handlers.turn_inference = answer;
    const dashboard = await harness.operations.generateDesktopAiDashboard(await harness.boardInput());
    expect(dashboard.content.cards).toHaveLength(2);
    expect(JSON.parse((await failureRecord(harness))!)).toEqual({ message });
    const verdicts = await harness.operations.getDesktopAiTurnVerdicts(await harness.boardInput());
    expect(verdicts.errorMessage).toBe(message);
    expect(Object.keys(verdicts.turns)).toHaveLength(1);
  });

  it("are read from the cache only: none while AI is off, still there on OpenRouter without a key", async () => {
    const { harness, input, provider } = await boardOf(1);
    await harness.operations.refreshTurnVerdicts(harness.database, input, provider, false);
    harness.settings.provider = "openrouter";
    harness.settings.model = "gpt-5.5";
    harness.settings.apiKeyConfigured = false;
    expect(Object.keys((await harness.operations.getDesktopAiTurnVerdicts(input)).turns)).toHaveLength(1);
    harness.settings.enabled = false;
    expect(await harness.operations.getDesktopAiTurnVerdicts(input)).toEqual({ turns: {} });
    expect(harness.callsOf("turn_inference")).toHaveLength(1);
  });

  it("do not count under another model or after the facts changed, nor when the stored JSON is unreadable", async () => {
    const { harness, input, provider } = await boardOf(1);
    await harness.operations.refreshTurnVerdicts(harness.database, input, provider, false);
    harness.settings.model = "other";
    expect((await harness.operations.getDesktopAiTurnVerdicts(input)).turns).toEqual({});
    harness.settings.model = "gpt-5.5";
    await harness.database.execute('update ai_turn_verdicts set verdict_json = \'{"owner":"me"}\'');
    expect((await harness.operations.getDesktopAiTurnVerdicts(input)).turns).toEqual({});
    await harness.operations.refreshTurnVerdicts(harness.database, input, provider, false);
    expect(harness.callsOf("turn_inference")).toHaveLength(2);
    await harness.ingest({
      number: 1,
      author: "alice",
      updatedAt: "2024-05-09T00:00:00Z",
      requestedReviewers: [viewer],
    });
    expect((await harness.operations.getDesktopAiTurnVerdicts(await harness.boardInput())).turns).toEqual({});
  });

  it("apply to the input: the owner, the age since the handoff, the rationale, and the two counts", async () => {
    const { harness, ids, input } = await boardOf(2);
    const applied = harness.operations.applyTurnVerdicts(input, {
      [ids[0]!]: {
        owner: "author",
        sinceEventAt: "2024-05-09T12:00:00Z",
        rationale: "Fix promised.",
        evidence: [ids[0]!],
        confidence: "low",
      },
    });
    const item = applied.items.find((entry) => entry.id === ids[0])!;
    expect(item).toMatchObject({
      waitingOn: "author",
      waitingAge: "24h",
      turnInferred: true,
      turnRationale: "Fix promised.",
      turnConfidence: "low",
    });
    expect(applied.metrics).toMatchObject({ yourMoveCount: 1, waitingOnAuthorCount: 1 });
    expect(applied.items.find((entry) => entry.id === ids[1])).toEqual(
      input.items.find((entry) => entry.id === ids[1]),
    );
  });
});
