// The synthetic pull requests of the reviewer-turn benchmarks, shared by the
// Node run (turn.run.ts) and the web-view run (turn-webview.run.ts).

import type { Database } from "../web/store/database";
import { ingestSnapshot } from "../web/store/ingest";
import { pullRequestSnapshot } from "../web/store/testing/read-models-fixtures";
import { writeGithubSettings } from "../web/store/settings/store";
import { toIsoTime } from "../web/turn/time";
import type { Actor, PullRequest } from "../web/turn/types";

export const pullRequestCount = 5000;
export const rounds = 9;
export const nowMs = Date.UTC(2024, 4, 10, 12);
export const hour = 3_600_000;
export const people = ["mona", "octo", "hubot", "carol", "dave", "erin", "frank", "grace"];

/** A deterministic spread of pull requests touching every rule of the classifier. */
export function syntheticPullRequest(index: number): PullRequest {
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
    comments: Array.from({ length: 4 }, (_, c) => ({
      id: `c${index}-${c}`,
      authorId: people[c]!,
      createdAt: at(90 - c * 10),
    })),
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

export const actors: Actor[] = people.map((login) => ({ id: login, login, name: login.toUpperCase() }));

export function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)]!;
}

/**
 * Writes the GitHub settings and ingests `count` pull requests, as a sync would have stored them;
 * `allOpen` leaves out the closed and merged ones.
 */
export async function fillStore(
  database: Database,
  count = pullRequestCount,
  { allOpen = false }: { allOpen?: boolean } = {},
): Promise<void> {
  const repositories = Array.from({ length: 20 }, (_, index) => `octo/app${index}`);
  await writeGithubSettings(database, {
    repositories,
    viewerLogin: "mona",
    tokenConfigured: true,
    tokenStorage: "stronghold",
  });
  const at = (index: number, hoursAgo: number) => toIsoTime(nowMs - hoursAgo * hour - index * 1000);
  for (let index = 0; index < count; index += 1) {
    const snapshot = pullRequestSnapshot({
      repository: repositories[index % repositories.length]!,
      number: index + 1,
      updatedAt: at(index, 1 + (index % 90)),
      state: !allOpen && index % 17 === 0 ? "closed" : "open",
      merged: !allOpen && index % 17 === 0,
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
}
