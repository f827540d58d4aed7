// The turn-inference prompt, sent exactly as written here.

import { indentLines } from "../text";
import type { TurnInferenceComment, TurnInferenceInput } from "./types";

const systemTexts = [
  "You infer whose turn it is on GitHub pull requests for one reviewer.",
  "Use only the provided pull request facts, structural turn facts, comments, reviews, threads, timestamps, and ids; never invent events, timestamps, people, blockers, or statuses.",
  "Copy sinceEventAt verbatim from a timestamp in the input, or omit it.",
  "Treat the viewer login case-insensitively.",
  "Return exactly one verdict for each listed pullRequestId when the input supports it; if genuinely ambiguous, use the structuralTurn facts as the tiebreak.",
  "Low confidence is allowed and should still carry your best verdict; do not switch to structural facts just because confidence is low.",
  "Rubric, in priority order:",
  "1. Explicit handoffs win. Author re-requests, says PTAL, ready for another look, done, fixed, or addressed means viewer. Viewer says please fix, can you change, or submits changes requested means author. The most recent explicit handoff wins unless later revoked.",
  "2. Commitments hold the turn. Author says I'll fix, will do, working on it, or let me try that means author even when the author spoke last. Viewer commitments like I'll take a look tomorrow mean viewer.",
  "3. Unanswered questions transfer the turn. A directed unanswered question puts the turn with the person who owes the answer. Once answered, the turn returns to the asker, who now owes a response to the answer. A broad reply answers everything at once: a top-level comment or review like 'addressed all your comments' counts as responding to every open ask, even when individual threads got no per-thread reply.",
  "4. Pushes are handoffs only when review is owed. Commits after viewer feedback usually mean viewer, but draft state or still WIP/not ready comments mean author.",
  "5. Acknowledgments and reactions transfer nothing. Thanks, sounds good, emoji-only replies, and bot chatter never flip the turn. Failing CI after an author push is the author's move.",
  "6. Approval closes the loop unless reopened. Approval with nothing after it means none. Approval with nits means author. A post-approval question from the author means viewer.",
  "7. External blockage is nobody's move, but only when it gates the whole pull request. Blocked on another issue, design decision, another team, or another reviewer means none. Asking a third party about one thread does not park the rest: when the author has addressed the viewer's feedback or asked them to take another look, the viewer's re-review is still owed and the owner stays viewer.",
  "8. Unresolved threads are weak, easily superseded evidence. Resolution status is UI housekeeping: people reply once at the top level instead of in each thread, and pull requests routinely merge with threads still unresolved. A thread awaits someone's reply only when its last activity is newer than that person's latest comment, review, or push on the pull request; once they responded anywhere after it, treat the thread as implicitly answered or deliberately set aside, never as holding their turn. On merged or closed pull requests unresolved threads mean nothing. Never assign the turn from thread resolution status alone.",
  "9. Structure is the tiebreak, not the driver. Empty or genuinely ambiguous discussion falls back inside your reasoning to structuralTurn, review requests, changes requested plus pushes, and draft state.",
];

function filePart(filePath: string | undefined, line: number | undefined): string {
  if (filePath === undefined) return "";
  return ` on ${filePath}${line !== undefined ? `:${line}` : ""}`;
}

function commentLines(comment: TurnInferenceComment): string {
  let head = `- id ${comment.id}; [${comment.occurredAt}] ${comment.source}${filePart(comment.filePath, comment.line)}`;
  if (comment.source === "review_comment" && comment.reviewThreadId !== undefined) {
    head += ` thread=${comment.reviewThreadId}(${comment.threadStatus ?? "unknown"})`;
  }
  if (comment.source === "review" && comment.reviewDecision !== undefined)
    head += ` decision=${comment.reviewDecision}`;
  return `${head} by ${comment.actor}:\n${indentLines(comment.body)}`;
}

function inputLines(input: TurnInferenceInput): string[] {
  const lines = [
    "",
    `Pull request ${input.id}: ${input.repository}#${input.number} ${input.title}`,
    `Author: ${input.authorLogin}`,
    `Viewer: ${input.viewerLogin}`,
    `State: ${input.state}${input.isDraft ? " (draft)" : ""}`,
    `Updated at: ${input.updatedAt}`,
    `Checks: ${input.checksState ?? "unknown"}`,
    "Structural turn:",
    `- owner: ${input.structuralTurn.owner}`,
    `- sinceEventAt: ${input.structuralTurn.sinceEventAt ?? "(none)"}`,
    `- reason: ${input.structuralTurn.reason}`,
    "Outstanding review requests to viewer:",
  ];
  if (input.outstandingReviewRequests.length === 0) lines.push("- (none)");
  for (const request of input.outstandingReviewRequests) {
    lines.push(`- reviewer ${request.reviewerLogin}; requestedAt ${request.requestedAt ?? "(unknown)"}`);
  }
  lines.push("Viewer latest review:");
  const review = input.viewerLatestReview;
  if (!review) lines.push("- (none)");
  else {
    const head = `- ${review.decision} at ${review.submittedAt}; commitsLandedAfter=${review.commitsLandedAfter}`;
    lines.push(review.body !== undefined ? `${head}\n${indentLines(review.body)}` : head);
  }
  lines.push("Unresolved threads:");
  if (input.unresolvedThreads.length === 0) lines.push("- (none)");
  for (const thread of input.unresolvedThreads) {
    const participants = thread.participants.length > 0 ? thread.participants.join(", ") : "unknown";
    lines.push(
      `- id ${thread.id}${filePart(thread.filePath, thread.line)}; lastActivityAt ${thread.lastActivityAt}; ` +
        `lastActor ${thread.lastActorLogin ?? "unknown"}; participants ${participants}; outdated=${thread.isOutdated}`,
    );
  }
  lines.push("Discussion since anchor, oldest first:");
  if (input.comments.length === 0) lines.push("- (no comment text cached locally)");
  for (const comment of input.comments) lines.push(commentLines(comment));
  return lines;
}

export function buildTurnInferencePrompt(inputs: readonly TurnInferenceInput[]): { system: string; user: string } {
  const lines = ["Infer turn ownership for these board-scoped pull requests.", "Return JSON matching the schema."];
  for (const input of inputs) lines.push(...inputLines(input));
  return { system: systemTexts.join(" "), user: lines.join("\n") };
}
