// On demand: npx vitest run --config bench/vitest.config.ts turn
// Times the reviewer-turn model over many pull requests: the classification
// and ordering of the inbox plus the board items of every pull request, and the
// whole read of the inbox from a store that holds 5,000 pull requests.

import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { performance } from "node:perf_hooks";
import { it } from "vitest";
import { createReadModelOperations } from "../web/store/read-models/operations";
import { readGithubSettings } from "../web/store/settings/store";
import { openTestDatabase } from "../web/store/testing/node-database";
import { buildBoardItems } from "../web/turn/board-item";
import { buildReviewerInbox } from "../web/turn/inbox";
import { toIsoTime } from "../web/turn/time";
import { actors, fillStore, median, nowMs, pullRequestCount, rounds, syntheticPullRequest } from "./turn-data";

for (const count of [250, pullRequestCount]) {
  it(`classifies and builds board items for ${count} pull requests`, () => {
    const pullRequests = Array.from({ length: count }, (_, index) => syntheticPullRequest(index));
    const inboxTimes: number[] = [];
    const boardTimes: number[] = [];
    let cards = 0;
    let first = 0;
    for (let round = 0; round < rounds; round += 1) {
      const started = performance.now();
      const inbox = buildReviewerInbox({ viewer: actors[0]!, actors, pullRequests, now: toIsoTime(nowMs) });
      const classified = performance.now();
      const board = buildBoardItems(inbox, undefined, undefined, nowMs);
      const built = performance.now();
      inboxTimes.push(classified - started);
      boardTimes.push(built - classified);
      cards = board.items.length + board.inactiveItems.length;
      if (round === 0) first = built - started;
    }
    console.log(
      `turn model, ${count} pull requests in memory, median of ${rounds}: ` +
        `inbox ${median(inboxTimes).toFixed(1)} ms, board items ${median(boardTimes).toFixed(1)} ms ` +
        `(${cards} cards), together ${(median(inboxTimes) + median(boardTimes)).toFixed(1)} ms; ` +
        `first (cold) round ${first.toFixed(1)} ms`,
    );
  });
}

it(`reads the inbox from a store of ${pullRequestCount} pull requests and builds its board items`, async () => {
  const folder = mkdtempSync(join(tmpdir(), "kestrova-turn-bench-"));
  const database = await openTestDatabase(join(folder, "lumbrel.sqlite"));
  try {
    const filling = performance.now();
    await fillStore(database);
    console.log(
      `store filled with ${pullRequestCount} pull requests in ${((performance.now() - filling) / 1000).toFixed(1)} s`,
    );

    const readModels = createReadModelOperations({
      database: async () => database,
      readGithubSettings,
      now: () => nowMs,
    });
    const readTimes: number[] = [];
    const boardTimes: number[] = [];
    let cards = 0;
    for (let round = 0; round < rounds; round += 1) {
      const started = performance.now();
      const inbox = await readModels.getDesktopReviewerInbox();
      const read = performance.now();
      const board = buildBoardItems(inbox, undefined, undefined, nowMs);
      boardTimes.push(performance.now() - read);
      readTimes.push(read - started);
      cards = board.items.length + board.inactiveItems.length;
    }
    console.log(
      `getDesktopReviewerInbox over ${pullRequestCount} stored pull requests, median of ${rounds}: ` +
        `read and classified ${median(readTimes).toFixed(1)} ms, board items ${median(boardTimes).toFixed(1)} ms (${cards} cards)`,
    );
  } finally {
    database.close();
    rmSync(folder, { recursive: true, force: true });
  }
});
