// The per-pull-request input of turn inference, read from the database.

import type { DashboardInput } from "../dashboard/types";
import type { Database } from "../../store/database";
import { collectActors, ensureViewerActor, loadAccountProfiles } from "../../store/ingest/actors";
import { buildPullRequest, loadPullRequestChildren, type PullRequestChildren } from "../../store/read-models/assemble";
import { discussionWithIds } from "../dashboard/discussion";
import { loadLastSeenMap } from "../../store/read-models/operations";
import { selectPullRequestRows, type PullRequestRow } from "../../store/read-models/queries";
import { resolveViewerLogin, type BoardSettings } from "../../store/read-models/scope";
import { sameLogin } from "../../turn/classify";
import { buildReviewerInbox } from "../../turn/inbox";
import { parseIsoTime, toIsoTime } from "../../turn/time";
import type { InboxItem, PullRequest } from "../../turn/types";
import { cutToCodeUnits } from "../prompt-text";
import type { TurnInferenceInput, TurnInferenceThread } from "./types";

const maxComments = 30;
const commentBodyLimit = 1500;

export interface TurnInputContext {
  readGithubSettings(database: Database): Promise<BoardSettings>;
  /** Milliseconds since the epoch. */
  now: number;
}

/** Trimmed; past 1,500 units, the first 1,497 without trailing white space and "...". */
export function cutCommentBody(body: string): string {
  const trimmed = body.trim();
  if (trimmed.length <= commentBodyLimit) return trimmed;
  return `${cutToCodeUnits(trimmed, commentBodyLimit - 3).trimEnd()}...`;
}

function lineOf(value: unknown): number | undefined {
  if (typeof value === "bigint") return Number(value);
  return typeof value === "number" ? value : undefined;
}

function buildInput(
  pullRequest: PullRequest,
  row: PullRequestRow,
  children: PullRequestChildren,
  item: InboxItem,
  viewerLogin: string,
): TurnInferenceInput {
  const review = pullRequest.reviews.find((entry) => sameLogin(entry.reviewerId, viewerLogin));
  let viewerLatestReview: TurnInferenceInput["viewerLatestReview"];
  if (review) {
    const submittedMs = parseIsoTime(review.submittedAt);
    const commitsLandedAfter =
      (review.commitSha !== undefined &&
        review.commitSha !== "" &&
        pullRequest.latestCommitSha !== "" &&
        review.commitSha !== pullRequest.latestCommitSha) ||
      pullRequest.activity.some((event) => {
        const ms = parseIsoTime(event.occurredAt);
        return event.type === "commit" && ms !== undefined && submittedMs !== undefined && ms > submittedMs;
      });
    viewerLatestReview = { decision: review.decision, submittedAt: review.submittedAt } as NonNullable<
      typeof viewerLatestReview
    >;
    if (review.body !== undefined) viewerLatestReview.body = review.body;
    if (review.commitSha !== undefined) viewerLatestReview.commitSha = review.commitSha;
    viewerLatestReview.commitsLandedAfter = commitsLandedAfter;
  }
  const anchor = review?.submittedAt ?? row.github_created_at ?? undefined;
  const comments = discussionWithIds(children)
    .filter((comment) => anchor === undefined || comment.occurredAt >= anchor)
    .slice(-maxComments)
    .map((comment) => ({ ...comment, body: cutCommentBody(comment.body) }));

  const participants = new Map<string, string[]>();
  for (const participant of children.participants) {
    const list = participants.get(participant.review_thread_id) ?? [];
    list.push(participant.login);
    participants.set(participant.review_thread_id, list);
  }
  const unresolvedThreads = children.threads
    .filter((thread) => Number(thread.is_resolved) !== 1)
    .map((thread) => {
      const entry = {
        id: thread.id,
        status: "unresolved",
        isOutdated: Number(thread.is_outdated) === 1,
      } as TurnInferenceThread;
      if (thread.file_path !== null) entry.filePath = thread.file_path;
      const line = lineOf(thread.line);
      if (line !== undefined) entry.line = line;
      if (thread.last_actor_login !== null) entry.lastActorLogin = thread.last_actor_login;
      entry.lastActivityAt = thread.last_activity_at;
      entry.participants = participants.get(thread.id) ?? [];
      return entry;
    });

  const input = {
    id: pullRequest.id,
    repository: pullRequest.repository,
    number: pullRequest.number,
    title: pullRequest.title,
    authorLogin: pullRequest.authorId,
    viewerLogin,
    state: pullRequest.state,
    isDraft: pullRequest.isDraft,
    updatedAt: pullRequest.updatedAt,
  } as TurnInferenceInput;
  if (pullRequest.statusCheckRollup) input.checksState = pullRequest.statusCheckRollup.state;
  input.structuralTurn =
    item.turn.since === undefined
      ? { owner: item.turn.owner, reason: item.reason }
      : { owner: item.turn.owner, sinceEventAt: item.turn.since, reason: item.reason };
  input.outstandingReviewRequests = children.requests
    .filter((request) => typeof request.login === "string" && sameLogin(request.login, viewerLogin))
    .map((request) =>
      request.requested_at === null
        ? { reviewerLogin: request.login as string }
        : { reviewerLogin: request.login as string, requestedAt: request.requested_at },
    );
  if (viewerLatestReview) input.viewerLatestReview = viewerLatestReview;
  input.unresolvedThreads = unresolvedThreads;
  input.comments = comments;
  return input;
}

/** One input per item of the dashboard input that the database still knows, in the input's order. */
export async function buildTurnInferenceInputs(
  database: Database,
  dashboardInput: DashboardInput,
  context: TurnInputContext,
): Promise<TurnInferenceInput[]> {
  const ids = dashboardInput.items.map((item) => item.id);
  if (ids.length === 0) return [];
  const settings = await context.readGithubSettings(database);
  const [rows, children, viewerLogin, profiles, lastSeen] = await Promise.all([
    selectPullRequestRows(database, { ids }),
    loadPullRequestChildren(database, ids),
    resolveViewerLogin(database, settings),
    loadAccountProfiles(database),
    loadLastSeenMap(database),
  ]);
  const rowsById = new Map(rows.map((row) => [row.id, row]));
  const pullRequests = ids.flatMap((id) => {
    const row = rowsById.get(id);
    return row ? [buildPullRequest(row, children.get(id)!, context.now)] : [];
  });
  const actors = collectActors(pullRequests, [viewerLogin], profiles);
  const viewer = ensureViewerActor(actors, viewerLogin);
  const inbox = buildReviewerInbox({
    viewer,
    actors,
    pullRequests,
    now: toIsoTime(context.now),
    lastSeenAtByPullRequestId: lastSeen,
  });
  const items = new Map([...inbox.items, ...inbox.inactiveItems].map((item) => [item.pullRequest.id, item]));
  return pullRequests.flatMap((pullRequest) => {
    const item = items.get(pullRequest.id);
    if (!item) return [];
    return [buildInput(pullRequest, rowsById.get(pullRequest.id)!, children.get(pullRequest.id)!, item, viewer.login)];
  });
}
