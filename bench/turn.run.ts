// On demand: npx vitest run --config bench/vitest.config.ts turn
// Times the reviewer-turn model over many pull requests: the classification
// and ordering of the inbox plus the board items of every pull request, and the
// whole read of the inbox from a store that holds 5,000 pull requests.

import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { performance } from "node:perf_hooks";
import { it } from "vitest";
import { ingestSnapshot } from "../web/store/ingest";
import { pullRequestSnapshot } from "../web/store/read-models-fixtures";
import { createReadModelOperations } from "../web/store/read-models-operations";
import { writeGithubSettings, readGithubSettings } from "../web/store/settings-store";
import { openTestDatabase } from "../web/store/testing/node-database";
import { buildBoardItems } from "../web/turn/board-item";
import { buildReviewerInbox } from "../web/turn/inbox";
import { toIsoTime } from "../web/turn/time";
import type { Actor, PullRequest } from "../web/turn/types";

const pullRequestCount = 5000;
const rounds = 9;
const nowMs = Date.UTC(2024, 4, 10, 12);
const hour = 3_600_000;
const people = ["mona", "octo", "hubot", "carol", "dave", "erin", "frank", "grace"];

/** A deterministic spread of pull requests touching every rule of the classifier. */
function syntheticPullRequest(index: number): PullRequest {
  const at = (hoursAgo: number) => toIsoTime(nowMs - hoursAgo * hour - index * 1000);
  const authorId = people[1 + (index % 7)]!;
  const reviewer = index % 3 === 0 ? "mona" : people[(index + 2) % people.length]!;
  const decisions = ["approved", "changes_requested", "commented"] as const;
  return {
    id: `github:octo~app${index % 20}:${index}`,
    repository: `octo/app${index % 20}`,
    number: index,
    title: `Change number ${index}`,
    url: `https://github.com/octo/app${index % 20}/pull/${index}`,
    authorId,
    state: index % 17 === 0 ? "merged" : index % 29 === 0 ? "closed" : "open",
    isDraft: index % 13 === 0,
    createdAt: at(400),
    updatedAt: at(index % 11 === 0 ? 300 : (index % 90) + 1),
    latestCommitSha: index % 5 === 0 ? "head-new" : "head-old",
    labels: [{ name: "bug", color: "d73a4a" }],
    assigneeIds: [authorId],
    additions: index % 700,
    deletions: index % 90,
    changedFiles: 1 + (index % 30),
    statusCheckRollup: { state: "success", totalCount: 4 },
    requestedReviewerIds: index % 4 === 0 ? ["mona", "carol"] : ["carol"],
    reviewRequests: index % 4 === 0 ? [{ reviewerId: "mona", requestedAt: at(100) }] : [],
    comments: Array.from({ length: 4 }, (_, c) => ({ id: `c${index}-${c}`, authorId: people[c]!, createdAt: at(90 - c * 10) })),
    reviews: Array.from({ length: 4 }, (_, r) => ({
      id: `r${index}-${r}`,
      reviewerId: r === 0 ? reviewer : people[(r + index) % people.length]!,
      decision: decisions[(index + r) % 3]!,
      submittedAt: at(80 - r * 15),
      commitSha: "head-old",
    })),
    threads: Array.from({ length: 3 }, (_, t) => ({
      id: `t${index}-${t}`,
      isResolved: t === 0,
      participantIds: ["mona", authorId],
      lastActorId: t === 1 ? "mona" : authorId,
      filePath: `src/file${t}.ts`,
      line: 10 + t,
      lastActivityAt: at(70 - t * 10),
    })),
    activity: Array.from({ length: 12 }, (_, a) => ({
      id: `a${index}-${a}`,
      type: ["pull_request", "review_request", "review", "commit"][a % 4]!,
      actorId: people[(a + index) % people.length]!,
      occurredAt: at(120 - a * 9),
      title: `${people[(a + index) % people.length]} did something ${a}`,
    })),
  };
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)]!;
}

for (const count of [250, pullRequestCount]) {
  it(`classifies and builds board items for ${count} pull requests`, () => {
    const pullRequests = Array.from({ length: count }, (_, index) => syntheticPullRequest(index));
    const actors: Actor[] = people.map((login) => ({ id: login, login, name: login.toUpperCase() }));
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
    const repositories = Array.from({ length: 20 }, (_, index) => `octo/app${index}`);
    await writeGithubSettings(database, { repositories, viewerLogin: "mona", tokenConfigured: true, tokenStorage: "stronghold" });
    const at = (index: number, hoursAgo: number) => toIsoTime(nowMs - hoursAgo * hour - index * 1000);
    const filling = performance.now();
    for (let index = 0; index < pullRequestCount; index += 1) {
      const snapshot = pullRequestSnapshot({
        repository: repositories[index % repositories.length]!,
        number: index + 1,
        updatedAt: at(index, 1 + (index % 90)),
        state: index % 17 === 0 ? "closed" : "open",
        merged: index % 17 === 0,
        draft: index % 13 === 0,
        author: people[1 + (index % 7)]!,
        headSha: index % 5 === 0 ? "head-new" : "head-old",
        labels: [{ name: "bug", color: "d73a4a" }],
        assignees: [people[1 + (index % 7)]!],
        additions: index % 700,
        deletions: index % 90,
        requestedReviewers: index % 4 === 0 ? ["mona", "carol"] : ["carol"],
        reviewRequests: index % 4 === 0 ? [{ reviewer_login: "mona", requested_at: at(index, 100) }] : [],
        reviews: [0, 1, 2].map((r) => ({
          login: r === 0 && index % 3 === 0 ? "mona" : people[(r + index) % people.length]!,
          state: ["APPROVED", "CHANGES_REQUESTED", "COMMENTED"][(index + r) % 3]!,
          submittedAt: at(index, 80 - r * 15),
          commitId: "head-old",
        })),
        threads: [0, 1].map((t) => ({
          id: `thread-${index}-${t}`,
          is_resolved: t === 0,
          is_outdated: false,
          path: `src/file${t}.ts`,
          line: 10 + t,
          comments: [
            { id: `rc-${index}-${t}-0`, author: { login: "mona" }, body: "Why?", created_at: at(index, 70 - t * 10) },
            { id: `rc-${index}-${t}-1`, author: { login: "octo" }, body: "Because", created_at: at(index, 60 - t * 10) },
          ],
        })),
        issueComments: [{ id: `ic-${index}`, login: "carol", body: "Looks fine", createdAt: at(index, 50) }],
        commits: [{ sha: `c${index}aaaaaaa`, committedAt: at(index, 40), headline: "Change" }],
      });
      await ingestSnapshot(database, snapshot, { viewerLogin: "mona", now: () => nowMs });
    }
    console.log(`store filled with ${pullRequestCount} pull requests in ${((performance.now() - filling) / 1000).toFixed(1)} s`);

    const readModels = createReadModelOperations({ database: async () => database, readGithubSettings, now: () => nowMs });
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
