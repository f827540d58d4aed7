import { describe, expect, it } from "vitest";
import {
  annotateDiff,
  filePatchText,
  findingAnchorId,
  isLineInPatch,
  locatedFindings,
  navigatorEntries,
  reviewerDisplayName,
  splitRows,
  threadAnchorId,
} from "./diff-model";
import type { DiffReviewThread, ReviewFinding } from "./review-types";

// Old lines 10-12, new lines 10-13: line 11 replaced by two lines.
const patch = "@@ -10,3 +10,4 @@ fn\n ten\n-eleven\n+eleven a\n+eleven b\n twelve\n\\ No newline at end of file";

const thread = (overrides: Partial<DiffReviewThread>): DiffReviewThread => ({
  id: "PRRT_kw:1",
  isResolved: false,
  isOutdated: false,
  side: "new",
  comments: [],
  ...overrides,
});

const finding = (filePath: string | null, lineStart = 1, lineEnd = lineStart): ReviewFinding => ({
  title: "Off by one",
  body: "",
  priority: "high",
  confidence: 0.9,
  category: "bug",
  location: filePath === null ? null : { filePath, lineStart, lineEnd, side: "new" },
});

describe("filePatchText", () => {
  it.each([
    ["modified", "a.ts", "--- a.ts\n+++ a.ts\n"],
    ["added", "a.ts", "--- /dev/null\n+++ a.ts\n"],
    ["removed", "a.ts", "--- a.ts\n+++ /dev/null\n"],
    ["renamed", "new.ts", "--- new.ts\n+++ new.ts\n"],
  ])("names the sides of a %s file", (status, path, head) => {
    expect(filePatchText({ path, status, additions: 1, deletions: 0, patch: "@@ -1 +1 @@\n+x" })).toBe(
      `${head}@@ -1 +1 @@\n+x\n`,
    );
  });

  it.each([undefined, "", "  \n"])("gives nothing for the patch %j", (text) => {
    expect(filePatchText({ path: "a", status: "modified", additions: 0, deletions: 0, patch: text })).toBeUndefined();
  });

  it("keeps a final line feed that is already there", () => {
    expect(
      filePatchText({ path: "a", status: "modified", additions: 0, deletions: 0, patch: "@@ -1 +1 @@\n x\n" }),
    ).toBe("--- a\n+++ a\n@@ -1 +1 @@\n x\n");
  });
});

describe("isLineInPatch", () => {
  it.each([
    ["old", 10, true],
    ["old", 11, true],
    ["old", 12, true],
    ["old", 13, false],
    ["new", 11, true],
    ["new", 13, true],
    ["new", 14, false],
    ["new", 9, false],
  ] as const)("%s line %i → %s", (side, line, shown) => {
    expect(isLineInPatch(patch, side, line)).toBe(shown);
  });

  it("ignores lines before the first hunk header", () => {
    expect(isLineInPatch("--- a\n+++ a\n-0\n@@ -5 +5 @@\n x", "old", 0)).toBe(false);
  });
});

describe("reviewerDisplayName", () => {
  it.each([
    [undefined, "Code review AI"],
    ["", "Code review AI"],
    ["CODEX", "Codex"],
    ["code_review-bot", "Code Review Bot"],
    ["  deep   scan ", "Deep Scan"],
  ])("%j → %j", (reviewer, label) => expect(reviewerDisplayName(reviewer)).toBe(label));
});

describe("anchors and the navigator", () => {
  it("sanitise ids and number located findings only", () => {
    expect(threadAnchorId(thread({ id: "PRRT_kw:1/2" }))).toBe("github-review-thread-PRRT_kw-1-2");
    expect(findingAnchorId(finding(null), 3)).toBe("ai-review-comment-3-unanchored-0");
    const located = locatedFindings([finding(null), finding("src/a b.ts", 4, 6)]);
    expect(located.map((entry) => entry.anchorId)).toEqual(["ai-review-comment-0-src-a-b-ts-4"]);
  });

  it("lists threads first with their place, then findings under the reviewer's label", () => {
    const threads = [
      thread({
        id: "t1",
        filePath: "a.ts",
        line: 12,
        startLine: 10,
        comments: [{ id: "c", authorLogin: "hubot", body: "", createdAt: "" }],
      }),
      thread({ id: "t2", filePath: "a.ts", line: 5, startLine: 5 }),
      thread({ id: "t3", filePath: "a.ts" }),
      thread({ id: "t4" }),
    ];
    const entries = navigatorEntries(threads, locatedFindings([finding("b.ts", 3, 4)]), "Codex");
    expect(entries.map((entry) => `${entry.source} · ${entry.label}`)).toEqual([
      "GitHub · hubot · a.ts:10-12",
      "GitHub · GitHub reviewer · a.ts:5",
      "GitHub · GitHub reviewer · a.ts:file comment",
      "GitHub · GitHub reviewer · location unavailable",
      "Codex · b.ts:3-4 · Off by one",
    ]);
  });
});

describe("annotateDiff", () => {
  it("puts findings, then visible threads, on their lines and sorts the rest out", () => {
    const files = [
      { path: "a.ts", status: "modified", additions: 2, deletions: 1, patch },
      { path: "binary.png", status: "modified", additions: 0, deletions: 0 },
    ];
    const threads = [
      thread({ id: "deleted", filePath: "a.ts", line: 11, side: "old" }),
      thread({ id: "outside", filePath: "a.ts", line: 40 }),
      thread({ id: "nopatch", filePath: "binary.png", line: 1 }),
      thread({ id: "nofile" }),
    ];
    const diff = annotateDiff(files, locatedFindings([finding("a.ts", 13), finding("binary.png", 1)]), threads);
    expect(diff.blocks).toHaveLength(1);
    const [block] = diff.blocks;
    expect(block!.annotations.map((entry) => [entry.metadata.kind, entry.side, entry.lineNumber])).toEqual([
      ["ai", "additions", 13],
      ["github", "deletions", 11],
    ]);
    expect(block!.outsideThreads.map((entry) => entry.id)).toEqual(["outside"]);
    expect(diff.threadsWithoutDiff.map((entry) => entry.id)).toEqual(["nopatch", "nofile"]);
  });
});

describe("splitRows", () => {
  it("pairs a deletion with the additions after it and numbers both sides", () => {
    expect(splitRows(patch)).toEqual([
      { kind: "hunk", text: "@@ -10,3 +10,4 @@ fn" },
      {
        kind: "lines",
        old: { line: 10, text: "ten", change: "context" },
        new: { line: 10, text: "ten", change: "context" },
      },
      {
        kind: "lines",
        old: { line: 11, text: "eleven", change: "deletion" },
        new: { line: 11, text: "eleven a", change: "addition" },
      },
      { kind: "lines", old: undefined, new: { line: 12, text: "eleven b", change: "addition" } },
      {
        kind: "lines",
        old: { line: 12, text: "twelve", change: "context" },
        new: { line: 13, text: "twelve", change: "context" },
      },
    ]);
  });
});
