import { describe, expect, it } from "vitest";
import { inputItem } from "../testing/board-items";
import { createAiTestStore, nowMs, viewer } from "../testing/store";
import type { DashboardInput } from "../dashboard/types";
import { buildTurnInferenceInputs, cutCommentBody } from "./input";
import { buildTurnInferencePrompt } from "./prompt";
import { computeTurnFingerprint, inferTurns, normalizeTurnVerdicts, parseStoredVerdict } from "./verdicts";
import type { TurnInferenceInput } from "./types";
import { maxAnswerTextUnits } from "../text";

const dashboardOf = (ids: string[]): DashboardInput => ({
  metrics: {
    openReviewCount: ids.length,
    repositoryCount: 1,
    yourMoveCount: 0,
    waitingOnAuthorCount: 0,
    stalledCount: 0,
    omittedCount: 0,
  },
  items: ids.map((id, index) => inputItem({ id, number: index + 1 })),
});

async function richStore() {
  const store = await createAiTestStore();
  const id = await store.ingest({
    number: 7,
    title: "Add retry logic",
    author: "alice",
    createdAt: "2024-05-01T00:00:00Z",
    updatedAt: "2024-05-09T12:00:00Z",
    headSha: "head2",
    requestedReviewers: ["Mona"],
    reviewRequests: [{ reviewer_login: "MONA", requested_at: "2024-05-02T00:00:00Z" }],
    rollup: { state: "failure" },
    reviews: [
      {
        login: "mona",
        state: "CHANGES_REQUESTED",
        submittedAt: "2024-05-03T00:00:00Z",
        commitId: "head1",
        body: "Please fix\nthe loop.",
      },
    ],
    issueComments: [
      { id: "IC_old", login: "alice", body: "Before the review.", createdAt: "2024-05-02T12:00:00Z" },
      { id: "IC_new", login: "alice", body: "  Addressed.  ", createdAt: "2024-05-04T00:00:00Z" },
    ],
    threads: [
      {
        id: "T1",
        is_resolved: false,
        is_outdated: true,
        path: "src/retry.ts",
        line: 12,
        comments: [
          {
            id: "RC1",
            author: { login: "mona" },
            body: "Why three?",
            path: "src/retry.ts",
            line: 12,
            created_at: "2024-05-03T00:00:00Z",
          },
          {
            id: "RC2",
            author: { login: "alice" },
            body: "Config now.",
            path: "src/retry.ts",
            line: 12,
            created_at: "2024-05-05T00:00:00Z",
          },
        ],
      },
    ],
    commits: [{ sha: "head2", committedAt: "2024-05-04T06:00:00Z", author: "alice" }],
  });
  return { store, id };
}

describe("buildTurnInferenceInputs", () => {
  it("reads one pull request into the input, keys in order, comments since the viewer's review", async () => {
    const { store, id } = await richStore();
    const [input, ...rest] = await buildTurnInferenceInputs(store.database, dashboardOf([id, "github:octo~app:999"]), {
      readGithubSettings: store.readGithubSettings,
      now: nowMs,
    });
    expect(rest).toEqual([]);
    expect(Object.keys(input!)).toEqual([
      "id",
      "repository",
      "number",
      "title",
      "authorLogin",
      "viewerLogin",
      "state",
      "isDraft",
      "updatedAt",
      "checksState",
      "structuralTurn",
      "outstandingReviewRequests",
      "viewerLatestReview",
      "unresolvedThreads",
      "comments",
    ]);
    expect(input).toMatchObject({
      viewerLogin: viewer,
      checksState: "failure",
      outstandingReviewRequests: [{ reviewerLogin: "Mona", requestedAt: "2024-05-02T00:00:00Z" }],
      viewerLatestReview: {
        decision: "changes_requested",
        submittedAt: "2024-05-03T00:00:00Z",
        body: "Please fix\nthe loop.",
        commitSha: "head1",
        commitsLandedAfter: true,
      },
      unresolvedThreads: [
        {
          id: "T1",
          status: "unresolved",
          isOutdated: true,
          filePath: "src/retry.ts",
          line: 12,
          lastActorLogin: "alice",
          lastActivityAt: "2024-05-05T00:00:00Z",
          participants: ["alice", "mona"],
        },
      ],
    });
    // The issue comment before the anchor is gone; the review counts (at the anchor), bodies trimmed.
    expect(input!.comments.map((comment) => [comment.source, comment.body])).toEqual([
      ["review_comment", "Why three?"],
      ["review", "Please fix\nthe loop."],
      ["issue_comment", "Addressed."],
      ["review_comment", "Config now."],
    ]);
    expect(input!.comments[0]).toMatchObject({
      reviewThreadId: "T1",
      threadStatus: "unresolved",
      filePath: "src/retry.ts",
      line: 12,
    });
    expect(input!.comments[1]).toMatchObject({ reviewDecision: "changes_requested" });
  });

  it("anchors at the creation time when the viewer never reviewed, and keeps the last 30 comments", async () => {
    const store = await createAiTestStore();
    const id = await store.ingest({
      number: 1,
      createdAt: "2024-05-01T00:00:00Z",
      updatedAt: "2024-05-09T00:00:00Z",
      issueComments: Array.from({ length: 32 }, (_, index) => ({
        id: `IC${index}`,
        login: "bob",
        body: `c${index}`,
        createdAt: `2024-05-0${index < 1 ? "1" : "2"}T${String(index % 24).padStart(2, "0")}:00:00Z`,
      })),
    });
    const [input] = await buildTurnInferenceInputs(store.database, dashboardOf([id]), {
      readGithubSettings: store.readGithubSettings,
      now: nowMs,
    });
    expect(input!.viewerLatestReview).toBeUndefined();
    expect(input!.comments).toHaveLength(30);
  });
});

describe("cutCommentBody", () => {
  it.each([
    ["a trimmed short body", "  hi  ", "hi"],
    ["exactly 1,500 units", "a".repeat(1500), "a".repeat(1500)],
    ["2,000 units", "a".repeat(2000), `${"a".repeat(1497)}...`],
    ["trailing blanks at the cut", `${"a".repeat(1495)}   ${"b".repeat(10)}`, `${"a".repeat(1495)}...`],
    ["a surrogate pair across the cut", `${"a".repeat(1496)}😀${"b".repeat(10)}`, `${"a".repeat(1496)}...`],
  ])("cuts %s", (_name, body, expected) => {
    expect(cutCommentBody(body)).toBe(expected);
  });
});

const sample: TurnInferenceInput = {
  id: "github:octo~app:7",
  repository: "octo/app",
  number: 7,
  title: "Add retry logic",
  authorLogin: "alice",
  viewerLogin: "mona",
  state: "open",
  isDraft: true,
  updatedAt: "2024-05-09T12:00:00Z",
  structuralTurn: { owner: "viewer", sinceEventAt: "2024-05-04T00:00:00Z", reason: "Alice pushed after your review." },
  outstandingReviewRequests: [{ reviewerLogin: "mona" }],
  viewerLatestReview: {
    decision: "changes_requested",
    submittedAt: "2024-05-03T00:00:00Z",
    body: "Please fix\nthe loop.",
    commitsLandedAfter: true,
  },
  unresolvedThreads: [
    {
      id: "T1",
      status: "unresolved",
      isOutdated: false,
      filePath: "src/retry.ts",
      line: 12,
      lastActivityAt: "2024-05-05T00:00:00Z",
      participants: [],
    },
  ],
  comments: [
    {
      id: "RC1",
      actor: "mona",
      body: "Why three?",
      occurredAt: "2024-05-03T00:00:00Z",
      source: "review_comment",
      reviewThreadId: "T9",
      filePath: "src/retry.ts",
    },
    {
      id: "R1",
      actor: "mona",
      body: "Please fix\nthe loop.",
      occurredAt: "2024-05-03T00:00:00Z",
      source: "review",
      reviewDecision: "changes_requested",
    },
    { id: "IC1", actor: "alice", body: "Addressed.", occurredAt: "2024-05-04T00:00:00Z", source: "issue_comment" },
  ],
};
const bare: TurnInferenceInput = {
  ...sample,
  id: "github:octo~app:8",
  number: 8,
  isDraft: false,
  checksState: "success",
  structuralTurn: { owner: "author", reason: "Waiting on the author." },
  outstandingReviewRequests: [],
  unresolvedThreads: [],
  comments: [],
};
delete (bare as Partial<TurnInferenceInput>).viewerLatestReview;

describe("buildTurnInferencePrompt", () => {
  it("renders the golden text", async () => {
    const prompt = buildTurnInferencePrompt([sample, bare]);
    await expect(`${prompt.system}\n\n=====\n\n${prompt.user}\n`).toMatchFileSnapshot(
      "golden/turn-inference-prompt.txt",
    );
  });
});

const verdict = (overrides: Record<string, unknown> = {}) => ({
  pullRequestId: sample.id,
  owner: "viewer",
  rationale: "Alice said it is addressed.",
  evidence: ["IC1"],
  confidence: "high",
  ...overrides,
});

describe("normalizeTurnVerdicts", () => {
  it.each([
    ["null", null],
    ["no turns", {}],
    ["turns that are not a list", { turns: {} }],
  ])("fails on %s", (_name, answer) => {
    expect(() => normalizeTurnVerdicts(answer, [sample])).toThrow("The model response was missing turn verdicts.");
  });

  it.each([
    ["four evidence items", verdict({ evidence: ["IC1", "R1", "RC1", "T1"] })],
    ["no evidence", verdict({ evidence: [] })],
    ["an extra key", verdict({ note: "x" })],
    ["an unknown owner", verdict({ owner: "reviewer" })],
    ["a missing confidence", { ...verdict(), confidence: undefined }],
    ["evidence only of ids not in the input", verdict({ evidence: ["IC404", "2020-01-01T00:00:00Z"] })],
    ["a since time one second off every input time", verdict({ sinceEventAt: "2024-05-04T00:00:01Z" })],
    ["a blank rationale", verdict({ rationale: "  " })],
    ["a pull request that was not sent", verdict({ pullRequestId: "github:octo~app:99" })],
    ["a wrongly typed evidence item", verdict({ evidence: [3] })],
  ])("skips a verdict with %s", (_name, entry) => {
    expect(normalizeTurnVerdicts({ turns: [JSON.parse(JSON.stringify(entry))] }, [sample]).size).toBe(0);
  });

  it("cuts a runaway rationale at the answer limit without splitting a surrogate pair", () => {
    const rationale = `${"y".repeat(maxAnswerTextUnits - 1)}😀${"z".repeat(20_000_000)}`;
    const turns = normalizeTurnVerdicts({ turns: [verdict({ rationale })] }, [sample]);
    expect(turns.get(sample.id)?.rationale).toBe(`${"y".repeat(maxAnswerTextUnits - 1)}…`);
  });

  it("trims, drops blank, repeated and unknown evidence, and keeps a since time of the input", () => {
    const turns = normalizeTurnVerdicts(
      {
        turns: [
          verdict({
            pullRequestId: ` ${sample.id} `,
            evidence: [" IC1 ", "IC1", "zzz"],
            sinceEventAt: " 2024-05-05T00:00:00Z ",
          }),
        ],
      },
      [sample],
    );
    expect(turns.get(sample.id)).toEqual({
      owner: "viewer",
      sinceEventAt: "2024-05-05T00:00:00Z",
      rationale: "Alice said it is addressed.",
      evidence: ["IC1"],
      confidence: "high",
    });
  });

  it("takes a later valid verdict after an invalid one, and the first of two valid ones", () => {
    const second = normalizeTurnVerdicts({ turns: [verdict({ evidence: [] }), verdict({ owner: "author" })] }, [
      sample,
    ]);
    expect(second.get(sample.id)?.owner).toBe("author");
    const first = normalizeTurnVerdicts({ turns: [verdict({ owner: "none" }), verdict({ owner: "author" })] }, [
      sample,
    ]);
    expect(first.get(sample.id)?.owner).toBe("none");
  });

  it("accepts the input's id, thread ids and timestamps as evidence", () => {
    const turns = normalizeTurnVerdicts({ turns: [verdict({ evidence: [sample.id, "T1", "2024-05-09T12:00:00Z"] })] }, [
      sample,
    ]);
    expect(turns.get(sample.id)?.evidence).toEqual([sample.id, "T1", "2024-05-09T12:00:00Z"]);
  });
});

describe("inferTurns", () => {
  it("makes one structured call with the schema name and schema and checks the answer", async () => {
    const calls: { schemaName: string; user: string }[] = [];
    const turns = await inferTurns([sample, bare], async (request) => {
      calls.push(request);
      return { turns: [verdict()] };
    });
    expect(calls.map((call) => call.schemaName)).toEqual(["turn_inference"]);
    expect(calls[0]!.user).toContain(`Pull request ${bare.id}:`);
    expect([...turns.keys()]).toEqual([sample.id]);
  });
});

describe("parseStoredVerdict", () => {
  it.each([
    ["not JSON", "{", undefined],
    ["an array", "[]", undefined],
    ["an unknown owner", '{"owner":"x","confidence":"high","rationale":"r","evidence":[]}', undefined],
    ["evidence that is not a list", '{"owner":"none","confidence":"low","rationale":"r","evidence":"e"}', undefined],
    [
      "a valid verdict with odd members",
      '{"confidence":"low","evidence":["a",1,"b"],"rationale":"r","owner":"author","sinceEventAt":5,"x":1}',
      { owner: "author", rationale: "r", evidence: ["a", "b"], confidence: "low" },
    ],
  ])("reads %s", (_name, text, expected) => {
    const parsed = parseStoredVerdict(text);
    expect(parsed).toEqual(expected);
    if (parsed) expect(Object.keys(parsed)).toEqual(["owner", "rationale", "evidence", "confidence"]);
  });
});

describe("turn fingerprints", () => {
  it("hash the model, the prompt version 4 and the whole input", async () => {
    const { sha256Hex } = await import("../../edge/crypto");
    expect(await computeTurnFingerprint(sample, "m1")).toBe(
      await sha256Hex(JSON.stringify({ model: "m1", promptVersion: 4, input: sample })),
    );
  });

  it("are stable and change with the model and with any fact of the input", async () => {
    const print = await computeTurnFingerprint(sample, "m1");
    expect(await computeTurnFingerprint(structuredClone(sample), "m1")).toBe(print);
    expect(await computeTurnFingerprint(sample, "m2")).not.toBe(print);
    expect(await computeTurnFingerprint({ ...sample, comments: sample.comments.slice(1) }, "m1")).not.toBe(print);
    expect(await computeTurnFingerprint({ ...sample, isDraft: false }, "m1")).not.toBe(print);
  });
});
