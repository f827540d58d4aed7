// One pull request as a board item of its own, classified at the current time
// without an AI verdict: what the brief and the code review start from.

import { buildBoardItem, type BoardItem } from "../../turn/board-item";
import { buildReviewerInbox } from "../../turn/inbox";
import { toIsoTime } from "../../turn/time";
import type { PullRequest } from "../../turn/types";
import type { Database } from "../database";
import { collectActors, ensureViewerActor, loadAccountProfiles } from "../ingest/actors";
import { readAttentionThresholds } from "../settings/attention";
import { loadPullRequests } from "./assemble";
import { loadLastSeenMap } from "./operations";
import { pullRequestNotFound, resolveViewerLogin, type BoardSettings } from "./scope";

export interface LoadedBoardItem {
  item: BoardItem;
  viewerLogin: string;
  pullRequest: PullRequest;
}

export async function loadBoardItemForPullRequest(
  database: Database,
  pullRequestId: string,
  context: { readGithubSettings(database: Database): Promise<BoardSettings>; now: number },
): Promise<LoadedBoardItem> {
  const [pullRequest] = await loadPullRequests(database, { id: pullRequestId }, context.now);
  if (!pullRequest) throw pullRequestNotFound();
  const settings = await context.readGithubSettings(database);
  const viewerLogin = await resolveViewerLogin(database, settings);
  const actors = collectActors([pullRequest], [viewerLogin], await loadAccountProfiles(database));
  const viewer = ensureViewerActor(actors, viewerLogin);
  const inbox = buildReviewerInbox({
    viewer,
    actors,
    pullRequests: [pullRequest],
    now: toIsoTime(context.now),
    lastSeenAtByPullRequestId: await loadLastSeenMap(database),
  });
  const classified = inbox.items[0] ?? inbox.inactiveItems[0];
  if (!classified) throw pullRequestNotFound();
  const actorsById = new Map(actors.map((actor) => [actor.id, actor] as const));
  const thresholds = await readAttentionThresholds(database);
  const item = buildBoardItem(classified, actorsById, viewer.id, thresholds, undefined, context.now);
  return { item, viewerLogin, pullRequest };
}
