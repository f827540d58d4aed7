import { describe, expect, it } from "vitest";
import table from "./testing/mirror-names.json";
import { gitErrorMessage } from "./git";
import { diffFingerprint, mirrorSizeText, parseUnifiedDiff } from "./mirrors";
import { mirrorDirName, repositoryFromMirrorDirName, reviewWorktreeName } from "./names";
import { buildReviewPrompt, normalizeReview } from "./prompt";
import { reviewStaleReason } from "./runs";

const sha = "0123456789abcdef0123456789abcdef01234567";

describe("mirror and worktree names", () => {
  it.each(table.accepted)("$repository mirrors to $mirror", ({ repository, mirror, worktree }) => {
    expect(mirrorDirName(repository)).toBe(mirror);
    expect(reviewWorktreeName(repository, 12, sha)).toBe(`${worktree}12__${sha}`);
  });
  it.each(table.refused)("$repository is refused", ({ repository, error }) => {
    expect(() => mirrorDirName(repository)).toThrow(error);
  });
  it("shows a mirror as its repository, and two pull requests at one head get two worktrees", () => {
    expect(repositoryFromMirrorDirName("acme__web__app.git")).toBe("acme/web__app");
    expect(reviewWorktreeName("acme/widget", 1, sha)).not.toBe(reviewWorktreeName("acme/widget", 2, sha));
  });
});

describe("git's error sentences", () => {
  it.each([
    [
      "remote: Repository not found.\nfatal: ...",
      "git could not access the repository. Check that your GitHub token has access to it.",
    ],
    [
      "fatal: could not read Username for 'https://github.com': terminal prompts disabled",
      "git could not access the repository. Check that your GitHub token has access to it.",
    ],
    [
      "fatal: unable to access: Could not resolve host: github.com",
      "git could not reach GitHub. Check your connection and try again.",
    ],
    [
      'Cannot run git: no program "git" was found on the search path (command not found).',
      "Install git to enable local repository mirrors.",
    ],
    ["  fatal: bad object  ", "git failed: fatal: bad object"],
    ["   ", "git failed without an error message."],
  ])("%j", (stderr, sentence) => {
    expect(gitErrorMessage(stderr)).toBe(sentence);
  });
});

describe("mirror sizes", () => {
  it.each([
    ["count: 3\nsize: 10\nin-pack: 9\nsize-pack: 2030\n", "1.99 MiB"],
    ["size: 12\n", "12 KiB"],
    ["size: 0\nsize-pack: 1024\n", "1.00 MiB"],
    ["count: 0\n", "unknown"],
  ])("%j gives %s", (output, size) => {
    expect(mirrorSizeText(output)).toBe(size);
  });
});

describe("the diff fingerprint", () => {
  it("ignores file order and changes with any patch line", async () => {
    const files = parseUnifiedDiff(
      "diff --git a/b.ts b/b.ts\n--- a/b.ts\n+++ b/b.ts\n@@ -1 +1 @@\n-x\n+y\ndiff --git a/a.ts b/a.ts\nnew file mode 100644\n--- /dev/null\n+++ b/a.ts\n@@ -0,0 +1 @@\n+z\n",
    );
    expect(files).toEqual([
      { path: "b.ts", status: "modified", additions: 1, deletions: 1, patch: "@@ -1 +1 @@\n-x\n+y" },
      { path: "a.ts", status: "added", additions: 1, deletions: 0, patch: "@@ -0,0 +1 @@\n+z" },
    ]);
    expect(await diffFingerprint(files)).toBe(await diffFingerprint([...files].reverse()));
    expect(await diffFingerprint(files)).not.toBe(
      await diffFingerprint([{ ...files[0]!, patch: "@@ -1 +1 @@\n-x\n+w" }, files[1]!]),
    );
  });
});

describe("stale reasons", () => {
  it.each([
    [{ promptVersion: 7, currentHead: "a", storedHead: "a" }, "review_contract_changed"],
    [{ promptVersion: 8, currentHead: null, storedHead: "a" }, null],
    [{ promptVersion: 8, currentHead: "a", storedHead: "a" }, null],
    [{ promptVersion: 8, currentHead: "b", storedHead: "a", storedFingerprint: "f", currentFingerprint: "f" }, null],
    [
      { promptVersion: 8, currentHead: "b", storedHead: "a", storedFingerprint: "f", currentFingerprint: "g" },
      "code_changed",
    ],
    [
      { promptVersion: 8, currentHead: "b", storedHead: "a", storedFingerprint: "f", currentFingerprint: null },
      "code_changed",
    ],
  ])("%j → %s", (input, reason) => {
    expect(reviewStaleReason({ storedFingerprint: null, currentFingerprint: null, ...input })).toBe(reason);
  });
});

const patch = "@@ -10,3 +10,3 @@\n context\n-removed\n+added\n tail";
const files = [{ path: "a.ts", patch }, { path: "bin.png" }];
const finding = (extra: Record<string, unknown>) => ({
  title: "T",
  body: "B",
  priority: "low",
  confidence: 0.5,
  category: "bug",
  ...extra,
});

describe("normalizeReview", () => {
  it.each([
    [
      "an added line",
      { filePath: "a.ts", lineStart: 11, lineEnd: 11, side: "new" },
      { filePath: "a.ts", lineStart: 11, lineEnd: 11, side: "new" },
    ],
    [
      "a removed line on the old side",
      { filePath: "a.ts", lineStart: 11, lineEnd: 9, side: "old" },
      { filePath: "a.ts", lineStart: 11, lineEnd: 11, side: "old" },
    ],
    ["a context line", { filePath: "a.ts", lineStart: 10, lineEnd: 10, side: "new" }, null],
    ["a removed line on the new side", { filePath: "a.ts", lineStart: 12, side: "new" }, null],
    [
      "a file without a patch",
      { filePath: "bin.png", lineStart: 300.9, lineEnd: "x", side: "sideways" },
      { filePath: "bin.png", lineStart: 300, lineEnd: 300, side: "new" },
    ],
    [
      "a fractional line",
      { filePath: " a.ts ", lineStart: 11.7, lineEnd: 11.2, side: "new" },
      { filePath: "a.ts", lineStart: 11, lineEnd: 11, side: "new" },
    ],
    ["line zero", { filePath: "a.ts", lineStart: 0, side: "new" }, null],
    ["a line as text", { filePath: "a.ts", lineStart: "11", side: "new" }, null],
    ["a file outside the diff", { filePath: "b.ts", lineStart: 1, side: "new" }, null],
  ])("anchors %s", (_name, location, expected) => {
    const review = normalizeReview({ overallExplanation: "ok", findings: [finding({ location })] }, files);
    expect(review.findings).toHaveLength(1);
    expect(review.findings[0]!.location).toEqual(expected);
  });

  it("repairs every other field and keeps at most 200 findings", () => {
    const review = normalizeReview(
      {
        overallCorrectness: "Incorrect",
        overallExplanation: "  Summary  ",
        overallConfidence: 1.4,
        findings: [
          finding({ priority: "critical", category: "style", confidence: "high" }),
          finding({ title: " " }),
          null,
          ...Array.from({ length: 250 }, () => finding({})),
        ],
      },
      files,
    );
    expect(review).toMatchObject({
      overallCorrectness: "correct",
      overallExplanation: "Summary",
      overallConfidence: 1,
    });
    expect(review.findings[0]).toMatchObject({
      priority: "medium",
      category: "other",
      confidence: 0.5,
      location: null,
    });
    expect(review.findings).toHaveLength(200);
    expect(() => normalizeReview({ overallExplanation: "  " }, files)).toThrow(
      "The model response was missing the review summary.",
    );
    expect(() => normalizeReview(undefined, files)).toThrow("The model response was missing the review summary.");
  });
});

describe("buildReviewPrompt", () => {
  type ReviewPromptInput = Parameters<typeof buildReviewPrompt>[0];
  const input = (extra: Partial<ReviewPromptInput>): ReviewPromptInput => ({
    repository: "acme/widget",
    number: 7,
    title: "Spin",
    authorLogin: "octo",
    headSha: sha,
    files: [],
    reviewThreads: [],
    ...extra,
  });

  it("lays out the pull request, its conversations and its diff", () => {
    const { system, user } = buildReviewPrompt(
      input({
        baseRef: "main",
        body: "Spins.",
        files: [
          { path: "a.ts", status: "modified", additions: 1, deletions: 1, patch },
          { path: "bin.png", status: "added", additions: 0, deletions: 0 },
        ],
        reviewThreads: [
          {
            id: "T1",
            status: "unresolved",
            isOutdated: false,
            filePath: "a.ts",
            line: 11,
            side: "new",
            comments: [{ author: "mona", body: "Why?\nReally.", createdAt: "2024-01-01T00:00:00Z" }],
          },
        ],
      }),
    );
    expect(system.startsWith("You are the lead of an exhaustive")).toBe(true);
    expect(system.endsWith("leave it 'correct'.")).toBe(true);
    expect(user).toBe(
      [
        "Repository: acme/widget",
        "Pull request #7: Spin",
        "Author: octo",
        `Head commit under review: ${sha}`,
        "Base branch: main",
        "",
        "Description:",
        "Spins.",
        "",
        "Existing GitHub review conversations:",
        "",
        "- Thread T1: unresolved; outdated=false; a.ts:11 (new)",
        "  - [2024-01-01T00:00:00Z] mona: Why?\nReally.",
        "",
        "The changes under review (the diff that defines this pull request):",
        "",
        "--- a.ts (modified, +1 / -1)",
        patch,
        "",
        "--- bin.png (added, +0 / -0)",
        "(no text patch — read the file in your working directory)",
        "",
        "Review these changes. Read the surrounding code in your working directory as needed, then report your findings and an overall verdict.",
      ].join("\n"),
    );
  });

  it("keeps threads, comments and patches within their budgets", () => {
    const comment = { author: "a", body: "x".repeat(2500), createdAt: "t" };
    const threads = Array.from({ length: 201 }, (_, i) => ({
      id: `T${i}`,
      status: "resolved" as const,
      isOutdated: true,
      side: "new" as const,
      comments: i < 25 ? [comment] : [],
    }));
    const bigPatch = "@@ -1 +1 @@\n+" + "y".repeat(7000);
    const { user } = buildReviewPrompt(
      input({
        reviewThreads: threads,
        files: Array.from({ length: 25 }, (_, i) => ({
          path: `f${i}`,
          status: "added",
          additions: 1,
          deletions: 0,
          patch: bigPatch,
        })),
      }),
    );
    expect(user).toContain("- Thread T199: resolved; outdated=true; file location unavailable");
    expect(user).not.toContain("- Thread T200:");
    expect(user).toContain("(1 additional GitHub review threads omitted to keep the prompt bounded)");
    // Each comment is cut at 2,000 characters; after 40,000 the rest are counted.
    expect(user).toContain(`${"x".repeat(2000)}\n(truncated — read the full file in your working directory)`);
    expect(user).toContain("(5 additional GitHub review comments omitted to keep the prompt bounded)");
    expect(user.split("(patch omitted here: read the file in your working directory)")).toHaveLength(25 - 20 + 1);
  });
});
