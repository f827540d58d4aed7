// One pull request as a board item of its own, classified at the current time
// without an AI verdict: what the brief and the code review start from.

import type { Database } from "../../store/database";
import { collectActors, ensureViewerActor, loadAccountProfiles } from "../../store/ingest/actors";
import { loadPullRequests } from "../../store/read-models/assemble";
import { loadLastSeenMap } from "../../store/read-models/operations";
import { pullRequestNotFound, resolveViewerLogin, type BoardSettings } from "../../store/read-models/scope";
import { attentionThresholdsKey, normalizeAttentionThresholds } from "../../store/settings/attention";
import { getSetting } from "../../store/settings/store";
import { buildBoardItem, type BoardItem } from "../../turn/board-item";
import { buildReviewerInbox, defaultAttentionThresholds } from "../../turn/inbox";
import { toIsoTime } from "../../turn/time";
import type { AttentionThresholds, PullRequest } from "../../turn/types";

export async function readAttentionThresholds(database: Database): Promise<AttentionThresholds> {
  const stored = await getSetting(database, attentionThresholdsKey);
  if (stored === undefined) return { ...defaultAttentionThresholds };
  try {
    return normalizeAttentionThresholds(JSON.parse(stored));
  } catch {
    return { ...defaultAttentionThresholds };
  }
}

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
