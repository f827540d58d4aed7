// The brief prompt, sent exactly as written here. Cuts count UTF-16 code units;
// the code and patch budgets are tested before each addition.

import { cutToCodeUnits } from "../prompt-text";
import { cutWithMarker, indentLines } from "../text";
import type { BriefThread, PrBriefInput, ThreadCodeContext } from "./types";

const descriptionLimit = 4000;
const maxNewEvents = 40;
const bodyLimit = 600;
const maxThreads = 30;
const codeLimit = 2000;
const codeBudget = 16000;
const maxComments = 30;
const maxCommits = 30;
const patchLimit = 3500;
const patchBudget = 48000;

const systemTexts = [
  "You write a reviewer's brief for one GitHub pull request: orient an experienced reviewer to what this PR actually does and what they must decide, with real technical substance.",
  "Use only the metadata, diff, threads, comments, and events provided; never invent files, behavior, events, people, or numbers.",
  "Reference file paths exactly as they appear in the diff or thread list.",
  "Write in a direct, concrete, second-person voice addressed to the reviewer ('you'), naming the actors who acted.",
  "Lead with substance the reviewer cannot get from a glance: what the code does, what is contested, what changed since they last looked, and what to look at first.",
  "You may highlight which changes are the most substantial, subtle, or worth scrutinizing, and where the open questions are, as long as every call-out is grounded in the provided diff or discussion. Do not declare the code correct or incorrect, well- or badly-written, or invent risks that the diff and discussion do not show.",
  "Never pad the brief with turn bookkeeping or absent data: do not recite the waiting age, do not explain that it is the reviewer's turn because they were requested, and never tell the reviewer to go check something the data does not contain (for example an unknown check status) — simply omit it.",
  "State each fact once, in the single field where it belongs; do not repeat the same point across fields.",
  "The provided waiting side and counts are authoritative; never contradict them. When a turn rationale is listed, use it to explain why it is that side's move.",
  "Write in plain, natural language, as a colleague would say it. Never echo this prompt's internal vocabulary into the output — no 'waiting side', 'turn rationale', 'queue reason', 'listed facts', or other data-field names; say it plainly instead ('it's your turn', 'still with the author'). When there is little to say, say it in a sentence rather than padding to a length.",
  "When the reviewer has never looked at the pull request and has no prior review, it is new to them: never write 'back in your court', 'since you looked', or anything else implying a prior pass — frame the brief as a first orientation.",
  "sinceYouLooked covers only what actually happened after the reviewer's last look or review; never restate open points that were already true before it.",
  "Unresolved review threads are weak evidence, not open obligations: people answer a round of threads with one top-level reply ('addressed all your comments') instead of replying in each, and pull requests routinely merge with threads still unresolved. Treat a thread as genuinely open only when its discussion is newer than the other side's latest reply or push; a thread left unanswered behind a later broad response was seen and set aside, and on a merged or closed pull request unresolved threads need no action at all.",
  "Attribute every action to the actor who did it; never fold other participants' review history into 'you'. Write logins exactly as given — recast a sentence rather than capitalizing a login — and do not use bare first names or community shorthand.",
  "When a 'Current code at review-thread locations' section is present, it shows the code exactly as it stands at the head commit, so you may say whether the code a thread discusses still looks the way the discussion describes or has since changed — but only as grounded observation of what is shown, never invented analysis. Each snippet is line-numbered at its head-commit line numbers, and a '>' in the gutter marks the thread's own line.",
  "When a 'Commits' section is present, it lists the author's own commit messages for the changes this pull request introduces; treat them as grounded evidence of the author's stated intent for what-this-does and since-you-looked, but never let a commit message override what the diff actually shows.",
];

const fieldInstructions = [
  "- yourMove: orient yourself to what matters now — what the author changed or resolved, the key open question to settle, and what to look at first. Keep turn mechanics to a single clause; no waiting age, no 'requested as a reviewer', no unknown-check nagging.",
  "- whatThisDoes: a brief overview of the problem being solved and the behavior that changes. Keep it short and high-level — a rough idea of what this is about, not how it is implemented, and do not enumerate the files or areas it touches. When a Commits section is present, use the author's commit messages for stated intent, but ground every claim in the diff.",
  "- conversation: an overview of where the threads stand (do not open with a raw thread count), plus one note per thread you can say something concrete about; skip threads you cannot. Where the code-at-head section shows a thread's requested change already applied (or the file since deleted), say so.",
  "- sinceYouLooked: a few synthesized takeaways about what changed that affects your decision — did the author address your change requests in code or only in discussion, is the ball back in your court, did new commits invalidate your prior review. Group related events, lead with the implication, put any count in the optional detail; never a turn-mechanics-only or unknown-data entry, and omit unchanged facts entirely.",
];

/** "path:line", "path" without a line, "(no file recorded)" without a file. */
export function threadLocation(filePath: string | undefined, line: number | undefined): string {
  if (filePath === undefined || filePath === "") return "(no file recorded)";
  return line === undefined ? filePath : `${filePath}:${line}`;
}

/** The locations a thread note may be keyed with: those of the threads that have a file. */
export function allowedThreadKeys(threads: readonly BriefThread[]): string[] {
  return threads
    .filter((thread) => thread.filePath !== undefined && thread.filePath !== "")
    .map((thread) => threadLocation(thread.filePath, thread.line));
}

/** Each line as its gutter (">" on the thread's line), the number right-aligned, two blanks and the text. */
export function numberedSnippet(text: string, firstLine: number, threadLine: number): string {
  const lines = text.split("\n");
  const width = String(firstLine + lines.length - 1).length;
  return lines
    .map((line, index) => {
      const number = firstLine + index;
      return `${number === threadLine ? ">" : " "} ${String(number).padStart(width)}  ${line}`;
    })
    .join("\n");
}

const withBody = (head: string, body: string | undefined) =>
  body === undefined || body === "" ? head : `${head}\n${indentLines(cutWithMarker(body, bodyLimit))}`;

function codeLines(entries: readonly ThreadCodeContext[]): string[] {
  const lines = ["", "Current code at review-thread locations (head commit):"];
  let used = 0;
  for (const entry of entries) {
    const location = threadLocation(entry.file, entry.line);
    if (entry.content === null) {
      lines.push(`- ${location}: file no longer exists at the head commit.`);
    } else if (used >= codeBudget) {
      lines.push(`- ${location}: (code omitted: context budget reached)`);
    } else {
      used += cutToCodeUnits(entry.content, codeLimit).length;
      const snippet = numberedSnippet(cutWithMarker(entry.content, codeLimit), entry.startLine ?? 1, entry.line);
      lines.push(`- ${location}:`, "```", snippet, "```");
    }
  }
  return lines;
}

export function buildPrBriefPrompt(input: PrBriefInput): { system: string; user: string } {
  const lines = [
    `Repository: ${input.repository}`,
    `Pull request #${input.number}: ${input.title}`,
    `Author: ${input.authorLogin}`,
    `The reviewer reading this brief is ${input.viewerLogin}.`,
    `State: ${input.state}${input.isDraft ? " (draft)" : ""}`,
  ];
  if (input.additions !== undefined || input.deletions !== undefined || input.changedFiles !== undefined) {
    const shown = (value: number | undefined) => (value === undefined ? "?" : String(value));
    lines.push(
      `Size: +${shown(input.additions)} / -${shown(input.deletions)} across ${shown(input.changedFiles)} files`,
    );
  }
  let waiting = `Waiting on: ${input.waitingOn}`;
  if (input.waitingOn !== "none") waiting += ` for ${input.waitingAge}`;
  lines.push(
    `${waiting} (urgency ${input.waitingUrgency}${input.isStalled ? ", stalled" : ""})`,
    `Queue reason: ${input.reason}`,
    `Reviewer's last review: ${input.userLastReviewDecision}${input.approvalStale ? " (now stale — branch moved after the approval)" : ""}`,
    `Changes-requested rounds so far: ${input.reviewRounds}`,
    `Reviewer last looked: ${input.lastSeenLabel ?? "never"}`,
  );
  if (input.turnRationale !== undefined) {
    lines.push(`Turn rationale: ${input.turnRationale}${input.turnConfidence === "low" ? " (tentative)" : ""}`);
  }
  if (input.checksState === "failure" || input.checksState === "pending")
    lines.push(`Head-commit checks: ${input.checksState}`);
  if (input.otherReviewers.length > 0) {
    lines.push(
      `Other reviewers: ${input.otherReviewers.map((reviewer) => `${reviewer.login} ${reviewer.decision}`).join(", ")}`,
    );
  }
  lines.push(
    "",
    "Description:",
    input.body === undefined || input.body === "" ? "(none)" : cutWithMarker(input.body, descriptionLimit),
  );

  lines.push("", "Activity since the reviewer last looked, oldest first:");
  if (input.newEvents.length === 0) lines.push("(nothing new since the reviewer last looked)");
  for (const event of input.newEvents.slice(-maxNewEvents)) {
    lines.push(withBody(`- [${event.occurredAt}] ${event.type} by ${event.actor}: ${event.title}`, event.body));
  }

  lines.push("", "Review threads:");
  if (input.threads.length === 0) lines.push("(no review threads)");
  for (const thread of input.threads.slice(0, maxThreads)) {
    const parts: string[] = [thread.status];
    if (thread.awaitingYourReply) parts.push("awaiting your reply");
    if (thread.isOutdated) parts.push("outdated by new commits");
    parts.push(`participants: ${thread.participants.length > 0 ? thread.participants.join(", ") : "unknown"}`);
    if (thread.lastActorLogin !== undefined) parts.push(`last reply by ${thread.lastActorLogin}`);
    lines.push(`- ${threadLocation(thread.filePath, thread.line)} — ${parts.join(", ")}`);
  }

  if (input.threadCodeContext && input.threadCodeContext.length > 0) lines.push(...codeLines(input.threadCodeContext));

  lines.push("", "Recent discussion, oldest first:");
  if (input.comments.length === 0) lines.push("(no comment text cached locally)");
  for (const comment of input.comments.slice(-maxComments)) {
    let head = `- [${comment.occurredAt}] ${comment.source}`;
    if (comment.filePath !== undefined)
      head += ` on ${comment.filePath}${comment.line !== undefined ? `:${comment.line}` : ""}`;
    lines.push(`${head} by ${comment.actor}:\n${indentLines(cutWithMarker(comment.body, bodyLimit))}`);
  }

  if (input.commits && input.commits.length > 0) {
    lines.push("", "Commits (oldest first):");
    for (const commit of input.commits.slice(0, maxCommits)) {
      const date = commit.date !== "" ? ` ${commit.date}` : "";
      lines.push(withBody(`- ${commit.sha.slice(0, 7)}${date} by ${commit.author}: ${commit.subject}`, commit.body));
    }
  }

  lines.push("", "Changed files and patches:");
  let patches = 0;
  for (const file of input.files) {
    lines.push("", `--- ${file.path} (${file.status}, +${file.additions} / -${file.deletions})`);
    if (file.patch === undefined) lines.push("(no text patch available)");
    else if (patches >= patchBudget) lines.push("(patch omitted: diff budget reached)");
    else {
      patches += cutToCodeUnits(file.patch, patchLimit).length;
      lines.push(cutWithMarker(file.patch, patchLimit));
    }
  }

  lines.push("", "Write the brief fields:", ...fieldInstructions);
  return { system: systemTexts.join(" "), user: lines.join("\n") };
}
