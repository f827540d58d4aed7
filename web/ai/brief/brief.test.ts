import { describe, expect, it } from "vitest";
import { allowedThreadKeys, buildPrBriefPrompt, numberedSnippet } from "./prompt";
import { normalizePrBrief } from "./normalize";
import type { PrBriefInput } from "./types";

const input: PrBriefInput = {
  repository: "octo/app",
  number: 7,
  title: "Add retry logic",
  body: "Retries failed uploads.\n\nCloses #3.",
  authorLogin: "alice",
  viewerLogin: "mona",
  state: "open",
  isDraft: true,
  additions: 12,
  changedFiles: 2,
  waitingOn: "you",
  waitingAge: "2h",
  waitingUrgency: "elevated",
  reason: "Alice pushed after your review.",
  userLastReviewDecision: "approved",
  approvalStale: true,
  reviewRounds: 1,
  isStalled: false,
  turnRationale: "Alice asked for another look.",
  turnConfidence: "low",
  checksState: "pending",
  lastSeenLabel: "1d ago",
  otherReviewers: [{ login: "bob", decision: "commented" }],
  newEvents: [
    { type: "commit", actor: "alice", title: "Make attempts configurable", occurredAt: "2024-05-09T08:00:00Z" },
    {
      type: "issue_comment",
      actor: "alice",
      title: "Commented on the pull request",
      body: "Done.\nPTAL.",
      occurredAt: "2024-05-09T09:00:00Z",
    },
  ],
  threads: [
    {
      filePath: "src/retry.ts",
      line: 4,
      status: "unresolved",
      awaitingYourReply: true,
      isOutdated: true,
      lastActorLogin: "alice",
      participants: ["mona", "alice"],
    },
    { filePath: "README.md", status: "resolved", awaitingYourReply: false, isOutdated: false, participants: [] },
    { status: "unresolved", awaitingYourReply: false, isOutdated: false, participants: ["bob"] },
  ],
  comments: [
    {
      actor: "mona",
      body: "Why three?",
      occurredAt: "2024-05-08T00:00:00Z",
      source: "review_comment",
      filePath: "src/retry.ts",
      line: 4,
    },
  ],
  files: [
    { path: "src/retry.ts", status: "modified", additions: 10, deletions: 0, patch: "@@ -1,2 +1,3 @@\n a\n+b\n c" },
    { path: "logo.png", status: "added", additions: 0, deletions: 0 },
  ],
  commits: [
    {
      sha: "abcdef1234567",
      author: "Alice",
      date: "2024-05-09T08:00:00Z",
      subject: "Make attempts configurable",
      body: "Reads RETRIES.",
    },
  ],
  threadCodeContext: [
    { file: "src/retry.ts", line: 4, startLine: 1, content: "const a = 1;\nconst b = 2;\nconst c = 3;\nretry(3);" },
    { file: "src/gone.ts", line: 2, content: null },
  ],
};

describe("buildPrBriefPrompt", () => {
  it("renders the golden text", async () => {
    const prompt = buildPrBriefPrompt(input);
    await expect(`${prompt.system}\n\n=====\n\n${prompt.user}\n`).toMatchFileSnapshot("golden/brief-prompt.txt");
  });

  it("writes the empty sections of a pull request without threads, discussion, events or code", () => {
    const { user } = buildPrBriefPrompt({
      ...input,
      body: undefined,
      additions: undefined,
      changedFiles: undefined,
      lastSeenLabel: undefined,
      turnRationale: undefined,
      checksState: "success",
      newEvents: [],
      threads: [],
      comments: [],
      commits: undefined,
      threadCodeContext: undefined,
    } as PrBriefInput);
    expect(user).toContain("\nReviewer last looked: never\n");
    expect(user).not.toMatch(/Size:|Turn rationale|Head-commit checks|\nCurrent code at|\nCommits \(oldest first\)/);
    expect(user).toContain("\nDescription:\n(none)\n");
    expect(user).toContain("\n(nothing new since the reviewer last looked)\n");
    expect(user).toContain("\nReview threads:\n(no review threads)\n");
    expect(user).toContain("\nRecent discussion, oldest first:\n(no comment text cached locally)\n");
  });

  it("writes every patch cut at 3,500 and omits patches once 48,000 units are in", () => {
    const files = Array.from({ length: 15 }, (_, index) => ({
      path: `f${index}`,
      status: "modified",
      additions: 1,
      deletions: 0,
      patch: "p".repeat(3501),
    }));
    files.splice(2, 0, { path: "bin", status: "added", additions: 0, deletions: 0 } as never);
    const { user } = buildPrBriefPrompt({ ...input, files });
    // 14 patches of 3,500 reach 49,000: the 14th is still written, the 15th is not.
    expect(user.split(`${"p".repeat(3500)}\n(truncated)`)).toHaveLength(15);
    expect(user).toContain("--- f14 (modified, +1 / -0)\n(patch omitted: diff budget reached)");
    expect(user).toContain("--- bin (added, +0 / -0)\n(no text patch available)");
  });

  it("writes code until 16,000 units are in, and deleted files keep their own line", () => {
    const entry = (index: number) => ({ file: `f${index}.ts`, line: 1, startLine: 1, content: "x".repeat(2500) });
    const context = [
      ...Array.from({ length: 8 }, (_, index) => entry(index)),
      { file: "gone.ts", line: 3, content: null },
      entry(8),
      entry(9),
    ];
    const { user } = buildPrBriefPrompt({ ...input, threadCodeContext: context });
    expect(user).toContain("- f7.ts:1:\n```\n> 1  xx");
    expect(user).toContain("- gone.ts:3: file no longer exists at the head commit.");
    expect(user).toContain("- f8.ts:1: (code omitted: context budget reached)");
    expect(user).toContain("- f9.ts:1: (code omitted: context budget reached)");
  });

  it("keeps only the last 40 new events and the last 30 comments", () => {
    const newEvents = Array.from({ length: 41 }, (_, index) => ({
      type: "commit",
      actor: "alice",
      title: `e${index}.`,
      occurredAt: "t",
    }));
    const comments = Array.from({ length: 31 }, (_, index) => ({
      actor: "bob",
      body: `c${index}.`,
      occurredAt: "t",
      source: "issue_comment" as const,
    }));
    const { user } = buildPrBriefPrompt({ ...input, newEvents, comments });
    expect(user).not.toContain(": e0.");
    expect(user).toContain(": e40.");
    expect(user).not.toContain("  c0.");
    expect(user).toContain("  c30.");
  });
});

describe("numberedSnippet", () => {
  it.each([["numbers a cut snippet's marker line too", "a\n(truncated)", 99, 99, ">  99  a\n  100  (truncated)"]])(
    "%s",
    (_name, text, first, line, expected) => {
      expect(numberedSnippet(text, first, line)).toBe(expected);
    },
  );

  it("right-aligns numbers to the width of the last", () => {
    expect(numberedSnippet("a\nb\nc", 8, 9).split("\n")).toEqual(["   8  a", ">  9  b", "  10  c"]);
  });
});

describe("normalizePrBrief", () => {
  const keys = allowedThreadKeys(input.threads);
  const answer = (overrides: Record<string, unknown> = {}) => ({
    yourMove: " Look at retry. ",
    whatThisDoes: { overview: " Retries uploads. " },
    conversation: { overview: " ", threads: [] },
    sinceYouLooked: [],
    ...overrides,
  });

  it("allows the locations of threads with a file only", () => {
    expect(keys).toEqual(["src/retry.ts:4", "README.md"]);
  });

  it.each([
    ["a missing answer", null, "The model response was missing the your-move narrative."],
    ["a blank your-move", answer({ yourMove: " " }), "The model response was missing the your-move narrative."],
    ["no overview object", answer({ whatThisDoes: undefined }), "The model response was missing the change overview."],
    [
      "an overview that is not a text",
      answer({ whatThisDoes: { overview: 3 } }),
      "The model response was missing the change overview.",
    ],
  ])("fails on %s", (_name, value, message) => {
    expect(() => normalizePrBrief(value, keys)).toThrow(message);
  });

  it("keeps thread notes on allowed locations, once each, with exactly file and note", () => {
    const content = normalizePrBrief(
      answer({
        conversation: {
          overview: " Open. ",
          threads: [
            { file: "src/retry.ts", note: "path alone for a thread with a line" },
            { file: " src/retry.ts:4 ", note: " First. " },
            { file: "src/retry.ts:4", note: "Second." },
            { file: "README.md", note: "x", extra: 1 },
            { file: "README.md", note: " " },
            { file: "(no file recorded)", note: "never a key" },
            { file: "README.md", note: "Settled." },
          ],
        },
      }),
      keys,
    );
    expect(content.conversation).toEqual({
      overview: "Open.",
      threads: [
        { file: "src/retry.ts:4", note: "First." },
        { file: "README.md", note: "Settled." },
      ],
    });
    expect(normalizePrBrief(answer(), keys).conversation.overview).toBe("");
  });

  it("repairs since-you-looked kinds, drops entries with extra keys or blank text, keeps five", () => {
    const content = normalizePrBrief(
      answer({
        sinceYouLooked: [
          { kind: "ci", text: " CI moved. ", detail: " " },
          { kind: "commit", text: "x", extra: true },
          { text: " " },
          { kind: "review", text: "Bob approved.", detail: " thread a " },
          { text: "no kind" },
          { kind: "comment", text: "t", detail: 4 },
          ...Array.from({ length: 5 }, (_, index) => ({ kind: "thread", text: `n${index}` })),
        ],
      }),
      keys,
    );
    expect(content.sinceYouLooked).toEqual([
      { kind: "other", text: "CI moved." },
      { kind: "review", text: "Bob approved.", detail: "thread a" },
      { kind: "other", text: "no kind" },
      { kind: "thread", text: "n0" },
      { kind: "thread", text: "n1" },
    ]);
    expect(Object.keys(content)).toEqual(["yourMove", "whatThisDoes", "conversation", "sinceYouLooked"]);
  });

  it("drops every thread note when there are no allowed keys", () => {
    expect(
      normalizePrBrief(answer({ conversation: { overview: "o", threads: [{ file: "a", note: "b" }] } }), [])
        .conversation.threads,
    ).toEqual([]);
  });
});
