// On demand: npx vitest run --config bench/vitest.config.ts ai-caches
// Times what the background AI loop pays on every sync before any model call:
// the freshness check, the dashboard read and a generation that finds every
// card and verdict current, over a full dashboard input (30 pull requests with
// discussion and threads) in a SQLite file through the Node driver.

import { performance } from "node:perf_hooks";
import { it } from "vitest";
import { createCacheHarness } from "../web/ai/testing/cache-harness";
import { viewer } from "../web/ai/testing/store";
import { median, rounds } from "./turn-data";

const pullRequests = 30;

it(`checks freshness, reads and regenerates a cached dashboard of ${pullRequests} pull requests`, async () => {
  const harness = await createCacheHarness();
  for (let number = 1; number <= pullRequests; number += 1) {
    await harness.ingest({
      number,
      author: "alice",
      updatedAt: `2024-05-0${1 + (number % 9)}T00:00:00Z`,
      requestedReviewers: [viewer],
      body: "Retries failed uploads. ".repeat(20),
      issueComments: Array.from({ length: 8 }, (_, index) => ({
        id: `IC${number}-${index}`,
        login: index % 2 ? "alice" : "bob",
        body: "A comment with some words in it. ".repeat(10),
        createdAt: `2024-05-0${1 + (index % 9)}T0${index % 10}:00:00Z`,
      })),
      threads: [
        {
          id: `T${number}`,
          is_resolved: false,
          is_outdated: false,
          path: "src/retry.ts",
          line: number,
          comments: [
            { id: `RC${number}`, author: { login: viewer }, body: "Why?", created_at: "2024-05-02T00:00:00Z" },
          ],
        },
      ],
    });
  }
  const input = await harness.boardInput();
  // An answer holds at most 18 cards: the second generation writes the other 12.
  await harness.operations.generateDesktopAiDashboard(input);
  await harness.operations.generateDesktopAiDashboard(input);
  const calls = harness.calls.length;

  const time = async (run: () => Promise<unknown>) => {
    const times: number[] = [];
    for (let round = 0; round < rounds; round += 1) {
      const started = performance.now();
      await run();
      times.push(performance.now() - started);
    }
    return median(times).toFixed(1);
  };
  const freshness = await time(() => harness.operations.getDesktopAiFreshness(input));
  const read = await time(() => harness.operations.getDesktopAiDashboard(input));
  const regenerate = await time(() => harness.operations.generateDesktopAiDashboard(input));
  if (harness.calls.length !== calls) throw new Error("a cached dashboard called the model again");
  const [first, second] = harness.callsOf("ai_dashboard").map((call) => call.user.length);
  console.log(
    `AI caches, ${input.items.length} pull requests, median of ${rounds}: freshness ${freshness} ms, ` +
      `dashboard read ${read} ms, regeneration with every card current ${regenerate} ms; ` +
      `dashboard prompts ${first} UTF-16 units (all in full), then ${second} (12 in full, 18 as summaries)`,
  );
});
