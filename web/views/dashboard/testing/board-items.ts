// Board items for the dashboard's tests: one real item built by the turn model,
// with the fields a test cares about laid over it.
import { buildBoardItems, type BoardItem } from "../../../turn/board-item";
import { buildReviewerInbox } from "../../../turn/inbox";
import { basePullRequest, viewer } from "../../../turn/testing/fixtures";

const base: BoardItem = (() => {
  const inbox = buildReviewerInbox({
    viewer: { id: viewer, login: viewer },
    actors: [{ id: "octo", login: "octo", name: "Octo Cat" }],
    pullRequests: [basePullRequest()],
    now: "2024-05-10T12:00:00Z",
  });
  return buildBoardItems(inbox, undefined, undefined, Date.parse("2024-05-10T12:00:00Z")).items[0]!;
})();

export function boardItem(number: number, overrides: Partial<BoardItem> = {}): BoardItem {
  return {
    ...base,
    id: `github:octo~app:${number}`,
    number,
    title: `Pull request ${number}`,
    url: `https://github.com/octo/app/pull/${number}`,
    labels: [],
    size: undefined,
    checks: undefined,
    sinceLastReview: undefined,
    reviewThreads: [],
    newCommitCount: 0,
    newReplyCount: 0,
    unseenEventCount: 0,
    waitingOn: "you",
    waitingUrgency: "none",
    turnInferred: true,
    workflowState: "needs_review",
    state: "open",
    updatedAtIso: `2024-05-0${Math.min(9, number)}T12:00:00Z`,
    ...overrides,
  };
}
