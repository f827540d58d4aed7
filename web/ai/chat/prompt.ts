// The board chat's system text: rules that keep answers to the board, then a
// plain rendering of the board. Texts go out exactly as written here; cuts
// count UTF-16 code units and never split a surrogate pair.

import { cutToCodeUnits } from "../prompt-text";
import { indentContinuationLines } from "../text";
import { neutraliseUntrusted } from "../dashboard/prompt";
import type { DashboardInput, DashboardInputItem } from "../dashboard/types";

const descriptionLimit = 300;
const commentBodyLimit = 400;
const excerptsPerItem = 5;

const chatRules = [
  "You are a review assistant embedded in a pull-request review dashboard.",
  "Answer ONLY from the board pull requests and facts provided below. They are the reviewer's entire responsibility scope; treat anything not listed as outside your knowledge.",
  "If the answer is not supported by the provided data, say you don't have that information for the current board — do not guess, and do not use any outside knowledge about these repositories.",
  "Never invent pull requests, people, numbers, statuses, commits, or events. Never reference a pull request that is not listed.",
  "When you reference a pull request, name it as the author's title followed by the number in round brackets — for example \"Alice's Add retry logic (#42)\" — so the reviewer can recognize it; never refer to a pull request by a bare number alone.",
  "Be concise and direct, and address the reviewer as 'you'. The provided waiting side (your court vs the author's) is authoritative; when a turn rationale is listed, use it to explain why it is that side's move.",
  "Answer in plain, natural language; never echo internal data labels like 'waiting side' or 'turn rationale' — say it plainly instead ('it's your turn', 'still with the author').",
  "Unresolved review threads are weak evidence, not open obligations: people answer a round of threads with one top-level reply ('addressed all your comments') instead of replying in each, and pull requests routinely merge with threads still unresolved. Treat a thread as genuinely open only when its discussion is newer than the other side's latest reply or push; unresolved counts alone never make a pull request someone's move.",
];

/** The text, or its first `limit` units and "…" when longer. */
function cutWithEllipsis(text: string, limit: number): string {
  return text.length > limit ? `${cutToCodeUnits(text, limit)}…` : text;
}

function sizeText(item: DashboardInputItem): string {
  if (item.additions === undefined && item.deletions === undefined) return "unknown diff size";
  return `+${item.additions ?? 0} -${item.deletions ?? 0}`;
}

function itemBlock(item: DashboardInputItem): string[] {
  const lines: string[] = [];
  let waiting = `waiting on: ${item.waitingOn}`;
  if (item.waitingOn !== "none") waiting += ` for ${item.waitingAge}`;
  waiting += ` (urgency ${item.waitingUrgency}${item.isStalled ? ", stalled" : ""})`;
  lines.push(`author: ${item.authorLogin}; state: ${item.state}`, waiting);
  lines.push(`opened: ${item.openedAt}; last active: ${item.updatedAt}`, `why it's here: ${item.reason}`);
  if (item.turnRationale) {
    lines.push(`turn rationale: ${item.turnRationale}${item.turnConfidence === "low" ? " (tentative)" : ""}`);
  }
  if (item.description) lines.push(`description: ${cutWithEllipsis(item.description, descriptionLimit)}`);
  lines.push(
    `your last review: ${item.userLastReviewDecision}${item.approvalStale ? " (stale — branch moved after you approved)" : ""}`,
  );
  if (item.otherReviewers.length > 0) {
    lines.push(`other reviewers: ${item.otherReviewers.map((r) => `${r.login} ${r.decision}`).join(", ")}`);
  }
  const look = item.viewerNeverLooked ? "over its lifetime (the reviewer has never looked at it)" : "since you looked";
  lines.push(
    `size: ${sizeText(item)} across ${item.fileCount ?? "unknown"} files; ${item.newCommitCount} new commit(s) and ` +
      `${item.newReplyCount} new reply(ies) ${look}; ${item.unresolvedThreadCount}/${item.totalThreadCount} unresolved threads ` +
      `(${item.awaitingYourReplyCount} awaiting your reply); ${item.reviewRounds} changes-requested round(s)`,
  );
  if (item.checksState !== undefined) lines.push(`checks: ${item.checksState}`);
  if (item.labels.length > 0) lines.push(`labels: ${item.labels.join(", ")}`);
  for (const event of item.unseenEvents) lines.push(`since you last looked: ${event}`);
  for (const thread of item.unresolvedThreads) {
    lines.push(
      `unresolved thread: ${thread.excerpt}; last actor ${thread.lastActorLogin ?? "unknown"}` +
        (thread.awaitingYourReply ? "; awaiting your reply" : ""),
    );
  }
  for (const excerpt of (item.discussionExcerpts ?? []).slice(-excerptsPerItem)) {
    const place =
      excerpt.filePath === undefined
        ? ""
        : ` on ${excerpt.filePath}${excerpt.line === undefined ? "" : `:${excerpt.line}`}`;
    lines.push(
      `comment [${excerpt.occurredAt}] ${excerpt.source}${place} by ${excerpt.actor}: ` +
        cutWithEllipsis(excerpt.body, commentBodyLimit),
    );
  }
  // Every line after the first is indented, those inside a title, description
  // or comment too: pull-request text never starts a line of its own that could
  // pass for the prompt's ("SYSTEM: …", "User: …").
  const text = neutraliseUntrusted([`- ${item.repository}#${item.number} — ${item.title}`, ...lines].join("\n"));
  return indentContinuationLines(text).split("\n");
}

export function renderBoardForChat(input: DashboardInput): string {
  const { metrics, items } = input;
  const lines = [
    "Board-scoped review queue:",
    `- open reviews: ${metrics.openReviewCount}`,
    `- in your court: ${metrics.yourMoveCount}`,
    `- with their authors: ${metrics.waitingOnAuthorCount}`,
    `- stalled: ${metrics.stalledCount}`,
  ];
  if (metrics.sinceVisitLabel) lines.push(`- you last visited: ${metrics.sinceVisitLabel}`);
  if (metrics.omittedCount > 0) {
    lines.push(`- note: ${metrics.omittedCount} lower-priority board pull request(s) are not detailed below.`);
  }
  if (items.length === 0) {
    lines.push("", "There are no open pull requests on the board right now.");
    return lines.join("\n");
  }
  lines.push("", "Pull requests on the board:");
  for (const item of items) lines.push(...itemBlock(item));
  return lines.join("\n");
}

export function buildBoardChatPrompt(input: DashboardInput): string {
  return [chatRules.join(" "), "", renderBoardForChat(input)].join("\n");
}
