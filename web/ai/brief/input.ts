// Pieces of the brief input that come from the stored pull request. Times are
// compared as text: the stored times are ISO-8601 UTC of one form.

import type { BoardItem } from "../../turn/board-item";
import { sameLogin } from "../../turn/classify";
import type { PullRequest } from "../../turn/types";
import { isStalledItem } from "../dashboard/input";
import type { DiscussionExcerpt } from "../dashboard/types";
import type { BriefCommit, BriefEvent, BriefFile, BriefThread, PrBriefInput, ThreadCodeContext } from "./types";

function latestText(times: readonly (string | undefined)[]): string | undefined {
  let latest: string | undefined;
  for (const time of times)
    if (time !== undefined && time !== "" && (latest === undefined || time > latest)) latest = time;
  return latest;
}

/** The latest time among the user's comments and reviews with a body. */
function latestOwnDiscussion(discussion: readonly DiscussionExcerpt[], viewerLogin: string): string | undefined {
  return latestText(discussion.filter((entry) => sameLogin(entry.actor, viewerLogin)).map((entry) => entry.occurredAt));
}

/** The threads, latest activity first, with whether each awaits the user's reply. */
export function briefThreads(
  pullRequest: PullRequest,
  discussion: readonly DiscussionExcerpt[],
  viewerLogin: string,
): BriefThread[] {
  const ownLatest = latestOwnDiscussion(discussion, viewerLogin);
  return pullRequest.threads.map((thread) => {
    const awaitingYourReply =
      !thread.isResolved &&
      !sameLogin(thread.lastActorId, viewerLogin) &&
      thread.participantIds.some((id) => sameLogin(id, viewerLogin)) &&
      (ownLatest === undefined || !(thread.lastActivityAt < ownLatest));
    const entry = {} as BriefThread;
    if (thread.filePath !== undefined) entry.filePath = thread.filePath;
    if (thread.line !== undefined) entry.line = thread.line;
    entry.status = thread.isResolved ? "resolved" : "unresolved";
    entry.awaitingYourReply = awaitingYourReply;
    entry.isOutdated = thread.isOutdated ?? false;
    if (thread.lastActorId !== undefined) entry.lastActorLogin = thread.lastActorId;
    entry.participants = [...thread.participantIds];
    return entry;
  });
}

/** Activity, comments and review bodies by others after the user's last look or own activity, oldest first. */
export function briefNewEvents(
  pullRequest: PullRequest,
  discussion: readonly DiscussionExcerpt[],
  viewerLogin: string,
  lastSeenAt: string | undefined,
): BriefEvent[] {
  const since = latestText([
    lastSeenAt,
    latestText(
      pullRequest.activity.filter((event) => sameLogin(event.actorId, viewerLogin)).map((event) => event.occurredAt),
    ),
    latestOwnDiscussion(discussion, viewerLogin),
    latestText(
      pullRequest.reviews
        .filter((review) => sameLogin(review.reviewerId, viewerLogin))
        .map((review) => review.submittedAt),
    ),
  ]);
  const after = (time: string) => since === undefined || time > since;
  const events: BriefEvent[] = [];
  for (const event of pullRequest.activity) {
    if (sameLogin(event.actorId, viewerLogin) || !after(event.occurredAt)) continue;
    const entry: BriefEvent = { type: event.type, actor: event.actorId, title: event.title } as BriefEvent;
    if (event.body !== undefined) entry.body = event.body;
    entry.occurredAt = event.occurredAt;
    events.push(entry);
  }
  for (const comment of discussion) {
    if (sameLogin(comment.actor, viewerLogin) || !after(comment.occurredAt)) continue;
    const title =
      comment.filePath !== undefined
        ? `Commented on ${comment.filePath}${comment.line !== undefined ? `:${comment.line}` : ""}`
        : "Commented on the pull request";
    events.push({
      type: comment.source,
      actor: comment.actor,
      title,
      body: comment.body,
      occurredAt: comment.occurredAt,
    });
  }
  return events.sort((a, b) => (a.occurredAt < b.occurredAt ? -1 : a.occurredAt > b.occurredAt ? 1 : 0));
}

export interface BriefPieces {
  viewerLogin: string;
  threads: BriefThread[];
  comments: DiscussionExcerpt[];
  newEvents: BriefEvent[];
  files: readonly BriefFile[];
  commits?: readonly BriefCommit[];
  threadCodeContext?: readonly ThreadCodeContext[];
}

/** The whole brief input, members in their listed order. */
export function buildPrBriefInput(item: BoardItem, pullRequest: PullRequest, pieces: BriefPieces): PrBriefInput {
  const input = { repository: item.repository, number: item.number, title: item.title } as PrBriefInput;
  if (pullRequest.description !== undefined && pullRequest.description !== "") input.body = pullRequest.description;
  input.authorLogin = item.authorLogin;
  input.viewerLogin = pieces.viewerLogin;
  input.state = item.state;
  input.isDraft = pullRequest.isDraft;
  if (item.size?.additions !== undefined) input.additions = item.size.additions;
  if (item.size?.deletions !== undefined) input.deletions = item.size.deletions;
  if (item.size?.fileCount !== undefined) input.changedFiles = item.size.fileCount;
  input.waitingOn = item.waitingOn;
  input.waitingAge = item.waitingAge;
  input.waitingUrgency = item.waitingUrgency;
  input.reason = item.reason;
  input.userLastReviewDecision = item.userLastReviewDecision;
  input.approvalStale = item.approvalStale;
  input.reviewRounds = item.reviewRounds;
  input.isStalled = isStalledItem(item);
  if (item.turnRationale !== undefined) input.turnRationale = item.turnRationale;
  if (item.turnConfidence !== undefined) input.turnConfidence = item.turnConfidence;
  if (item.checks) input.checksState = item.checks.state;
  if (item.lastSeenAtIso !== undefined) input.lastSeenLabel = item.lastSeenAt;
  input.otherReviewers = item.otherReviewers.map((reviewer) => ({
    login: reviewer.login,
    decision: reviewer.decision,
  }));
  input.newEvents = pieces.newEvents;
  input.threads = pieces.threads;
  input.comments = pieces.comments;
  input.files = pieces.files.map((file) =>
    file.patch === undefined
      ? { path: file.path, status: file.status, additions: file.additions, deletions: file.deletions }
      : {
          path: file.path,
          status: file.status,
          additions: file.additions,
          deletions: file.deletions,
          patch: file.patch,
        },
  );
  if (pieces.commits) input.commits = [...pieces.commits];
  if (pieces.threadCodeContext) input.threadCodeContext = [...pieces.threadCodeContext];
  return input;
}
