// One pull request as the data layer answers it, and board items built from it
// by the turn model with the fields a test cares about laid over them.
import { buildBoardItem, type BoardItem, type BoardReviewThread } from "../../../turn/board-item";
import { buildReviewerInbox } from "../../../turn/inbox";
import { basePullRequest, viewer } from "../../../turn/testing/fixtures";
import type { PullRequest } from "../../../turn/types";
import type { PrBriefResult } from "../brief-queries";
import type { PullRequestDetail } from "../../../store/read-models";

export const now = "2024-05-10T12:00:00Z";

export function pullRequestDetail(overrides: Partial<PullRequest> = {}): PullRequestDetail {
  const inbox = buildReviewerInbox({
    viewer: { id: viewer, login: viewer },
    actors: [{ id: "octo", login: "octo", name: "Octo Cat" }],
    pullRequests: [basePullRequest({ title: "Fix the parser", ...overrides })],
    now,
  });
  return { viewer: inbox.viewer, actors: inbox.actors, item: inbox.items[0]! };
}

export function boardItem(overrides: Partial<BoardItem> = {}): BoardItem {
  const detail = pullRequestDetail();
  const actors = new Map(detail.actors.map((actor) => [actor.id, actor]));
  return { ...buildBoardItem(detail.item, actors, viewer, undefined, undefined, Date.parse(now)), ...overrides };
}

export function reviewThread(index: number, overrides: Partial<BoardReviewThread> = {}): BoardReviewThread {
  return {
    id: `thread-${index}`,
    author: "octo",
    status: "unresolved",
    authorReplied: false,
    excerpt: `src/file-${index}.ts:${index}`,
    awaitingYourReply: false,
    isOutdated: false,
    lastActivityAtIso: now,
    ...overrides,
  };
}

export function brief(overrides: Partial<PrBriefResult> = {}): PrBriefResult {
  return {
    content: {
      yourMove: "Read the parser change and approve it.",
      whatThisDoes: { overview: "Rewrites the tokenizer." },
      conversation: { overview: "One open question on errors.", threads: [] },
      sinceYouLooked: [{ kind: "commit", text: "Two commits landed.", detail: "tokenizer fixes" }],
    },
    generatedAt: new Date(Date.now() - 2 * 3600_000).toISOString(),
    model: "gpt-5-codex",
    isStale: false,
    ...overrides,
  };
}
