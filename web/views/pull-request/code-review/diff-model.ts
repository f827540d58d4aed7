// The panel's pure side: the single-file patches handed to the diff view, which
// lines they show, where findings and threads sit, and the navigator's entries.
import type { DiffFile, DiffReviewThread, ReviewFinding, ReviewLocation } from "./review-types";

export function filePatchText(file: DiffFile): string | undefined {
  if (file.patch === undefined || file.patch.trim() === "") return undefined;
  const oldName = file.status === "added" ? "/dev/null" : file.path;
  const newName = file.status === "removed" ? "/dev/null" : file.path;
  const body = file.patch.endsWith("\n") ? file.patch : `${file.patch}\n`;
  return `--- ${oldName}\n+++ ${newName}\n${body}`;
}

const hunkHeader = /^@@ -(\d+)(?:,\d+)? \+(\d+)(?:,\d+)? @@/;

export function isLineInPatch(patch: string, side: "old" | "new", line: number): boolean {
  let oldLine = 0;
  let newLine = 0;
  let inHunk = false;
  for (const text of patch.split("\n")) {
    const header = hunkHeader.exec(text);
    if (header) {
      oldLine = Number(header[1]);
      newLine = Number(header[2]);
      inHunk = true;
      continue;
    }
    if (!inHunk || text.startsWith("\\ No newline")) continue;
    if (text.startsWith("-")) {
      if (side === "old" && oldLine === line) return true;
      oldLine += 1;
    } else if (text.startsWith("+")) {
      if (side === "new" && newLine === line) return true;
      newLine += 1;
    } else if (text.startsWith(" ")) {
      if ((side === "old" && oldLine === line) || (side === "new" && newLine === line)) return true;
      oldLine += 1;
      newLine += 1;
    }
  }
  return false;
}

export function reviewerDisplayName(reviewer: string | undefined | null): string {
  if (!reviewer || reviewer.trim() === "") return "Code review AI";
  if (reviewer.toLowerCase() === "codex") return "Codex";
  return reviewer
    .split(/[-_\s]+/)
    .filter((word) => word !== "")
    .map((word) => word.charAt(0).toUpperCase() + word.slice(1))
    .join(" ");
}

const sanitize = (text: string) => text.replace(/[^A-Za-z0-9_-]+/g, "-");

export const threadAnchorId = (thread: DiffReviewThread) => `github-review-thread-${sanitize(thread.id)}`;

export function findingAnchorId(finding: ReviewFinding, index: number): string {
  const place = finding.location ? sanitize(finding.location.filePath) : "unanchored";
  return `ai-review-comment-${index}-${place}-${finding.location?.lineStart ?? 0}`;
}

export function locationText(location: ReviewLocation): string {
  const lines =
    location.lineStart === location.lineEnd ? `${location.lineStart}` : `${location.lineStart}-${location.lineEnd}`;
  return `${location.filePath}:${lines}`;
}

export interface LocatedFinding {
  finding: ReviewFinding & { location: ReviewLocation };
  anchorId: string;
}

export function locatedFindings(findings: readonly ReviewFinding[]): LocatedFinding[] {
  return findings
    .filter((finding): finding is LocatedFinding["finding"] => finding.location !== null)
    .map((finding, index) => ({ finding, anchorId: findingAnchorId(finding, index) }));
}

export interface NavigatorEntry {
  anchorId: string;
  label: string;
  source: string;
}

function threadPlace(thread: DiffReviewThread): string {
  if (!thread.filePath) return "location unavailable";
  if (thread.line === undefined) return `${thread.filePath}:file comment`;
  if (thread.startLine !== undefined && thread.startLine !== thread.line) {
    return `${thread.filePath}:${thread.startLine}-${thread.line}`;
  }
  return `${thread.filePath}:${thread.line}`;
}

export function navigatorEntries(
  threads: readonly DiffReviewThread[],
  findings: readonly LocatedFinding[],
  reviewerLabel: string,
): NavigatorEntry[] {
  return [
    ...threads.map((thread) => ({
      anchorId: threadAnchorId(thread),
      label: `${thread.comments[0]?.authorLogin ?? "GitHub reviewer"} · ${threadPlace(thread)}`,
      source: "GitHub",
    })),
    ...findings.map(({ finding, anchorId }) => ({
      anchorId,
      label: `${locationText(finding.location)} · ${finding.title}`,
      source: reviewerLabel,
    })),
  ];
}

export type Annotation =
  | {
      side: "deletions" | "additions";
      lineNumber: number;
      metadata: { kind: "ai"; finding: LocatedFinding["finding"]; anchorId: string };
    }
  | { side: "deletions" | "additions"; lineNumber: number; metadata: { kind: "github"; thread: DiffReviewThread } };

export interface FileBlock {
  file: DiffFile;
  patch: string;
  annotations: Annotation[];
  outsideThreads: DiffReviewThread[];
}

export interface AnnotatedDiff {
  blocks: FileBlock[];
  /** Threads with no file, or whose file has no patch on screen. */
  threadsWithoutDiff: DiffReviewThread[];
}

const sideOf = (side: "old" | "new"): Annotation["side"] => (side === "old" ? "deletions" : "additions");

export function annotateDiff(
  files: readonly DiffFile[],
  findings: readonly LocatedFinding[],
  threads: readonly DiffReviewThread[],
): AnnotatedDiff {
  const blocks: FileBlock[] = [];
  const shownPaths = new Set<string>();
  for (const file of files) {
    if (file.tooLarge) {
      // Named, not drawn: its threads are listed beside it.
      shownPaths.add(file.path);
      const fileThreads = threads.filter((thread) => thread.filePath === file.path);
      blocks.push({ file, patch: "", annotations: [], outsideThreads: fileThreads });
      continue;
    }
    const patch = filePatchText(file);
    if (patch === undefined) continue;
    shownPaths.add(file.path);
    const fileThreads = threads.filter((thread) => thread.filePath === file.path);
    const visible = fileThreads.filter(
      (thread) => thread.line !== undefined && isLineInPatch(patch, thread.side, thread.line),
    );
    const annotations: Annotation[] = [
      ...findings
        .filter(({ finding }) => finding.location.filePath === file.path)
        .map(({ finding, anchorId }) => ({
          side: sideOf(finding.location.side),
          lineNumber: finding.location.lineStart,
          metadata: { kind: "ai" as const, finding, anchorId },
        })),
      ...visible.map((thread) => ({
        side: sideOf(thread.side),
        lineNumber: thread.line!,
        metadata: { kind: "github" as const, thread },
      })),
    ];
    blocks.push({
      file,
      patch,
      annotations,
      outsideThreads: fileThreads.filter((thread) => !visible.includes(thread)),
    });
  }
  return {
    blocks,
    threadsWithoutDiff: threads.filter((thread) => !thread.filePath || !shownPaths.has(thread.filePath)),
  };
}

export interface SplitCell {
  line: number;
  text: string;
  change: "context" | "deletion" | "addition";
}

export type SplitRow = { kind: "hunk"; text: string } | { kind: "lines"; old?: SplitCell; new?: SplitCell };

/** The patch as side-by-side rows: each run of deletions paired with the additions that follow it. */
export function splitRows(patch: string): SplitRow[] {
  const rows: SplitRow[] = [];
  let oldLine = 0;
  let newLine = 0;
  let inHunk = false;
  let deletions: SplitCell[] = [];
  let additions: SplitCell[] = [];
  const flush = () => {
    for (let at = 0; at < Math.max(deletions.length, additions.length); at++) {
      rows.push({ kind: "lines", old: deletions[at], new: additions[at] });
    }
    deletions = [];
    additions = [];
  };
  for (const text of patch.split("\n")) {
    const header = hunkHeader.exec(text);
    if (header) {
      flush();
      oldLine = Number(header[1]);
      newLine = Number(header[2]);
      inHunk = true;
      rows.push({ kind: "hunk", text });
      continue;
    }
    if (!inHunk || text.startsWith("\\ No newline")) continue;
    if (text.startsWith("-")) {
      deletions.push({ line: oldLine++, text: text.slice(1), change: "deletion" });
    } else if (text.startsWith("+")) {
      additions.push({ line: newLine++, text: text.slice(1), change: "addition" });
    } else if (text.startsWith(" ")) {
      flush();
      const body = text.slice(1);
      rows.push({
        kind: "lines",
        old: { line: oldLine++, text: body, change: "context" },
        new: { line: newLine++, text: body, change: "context" },
      });
    }
  }
  flush();
  return rows;
}
