import { describe, expect, it } from "vitest";
import { sha256Hex } from "../../edge/crypto";
import type { BriefMirrorReads } from "./environment";
import { createCacheHarness } from "../testing/cache-harness";
import { viewer } from "../testing/store";

const thread = {
  id: "T1",
  is_resolved: false,
  is_outdated: false,
  path: "src/retry.ts",
  line: 2,
  comments: [
    {
      id: "RC1",
      author: { login: viewer },
      body: "Why three?",
      path: "src/retry.ts",
      line: 2,
      created_at: "2024-05-03T00:00:00Z",
    },
  ],
};

async function briefHarness(overrides: Parameters<typeof createCacheHarness>[0] = {}) {
  const harness = await createCacheHarness(overrides);
  const snapshot = (updatedAt: string, headSha = "head1") => ({
    number: 7,
    title: "Add retry logic",
    author: "alice",
    updatedAt,
    headSha,
    requestedReviewers: [viewer],
    threads: [thread],
  });
  const id = await harness.ingest(snapshot("2024-05-05T00:00:00Z"));
  return { harness, id, resync: (updatedAt: string, headSha?: string) => harness.ingest(snapshot(updatedAt, headSha)) };
}

describe("the brief cache", () => {
  it("generates from GitHub's file list, reads back fresh, and goes stale by head, update, last look and model", async () => {
    const { harness, id, resync } = await briefHarness();
    const generated = await harness.operations.generateDesktopAiPrBrief(id);
    expect(generated).toMatchObject({
      model: "gpt-5.5",
      isStale: false,
      content: { yourMove: "Look at the retry loop first." },
    });
    const call = harness.callsOf("pr_brief")[0]!;
    expect(call.user).toContain("--- src/retry.ts (modified, +3 / -1)\n@@ -1 +1 @@");
    expect(call.user).toContain("- src/retry.ts:2 — unresolved");
    expect(call.user).not.toContain("Current code at review-thread locations");
    expect(await harness.operations.getDesktopAiPrBrief(id)).toEqual(generated);

    harness.settings.model = "gpt-6";
    expect((await harness.operations.getDesktopAiPrBrief(id))!.isStale).toBe(true);
    harness.settings.model = "gpt-5.5";
    await harness.setLastSeen(id, "2024-05-06T00:00:00Z");
    expect((await harness.operations.getDesktopAiPrBrief(id))!.isStale).toBe(true);
    await harness.setLastSeen(id, null);
    expect((await harness.operations.getDesktopAiPrBrief(id))!.isStale).toBe(false);
    await resync("2024-05-06T00:00:00Z", "head2");
    expect((await harness.operations.getDesktopAiPrBrief(id))!.isStale).toBe(true);
    expect(harness.callsOf("pr_brief")).toHaveLength(1);
  });

  it("keys a brief on six lines, the prompt version among them", async () => {
    const { harness, id } = await briefHarness();
    await harness.setLastSeen(id, "2024-05-06T00:00:00Z");
    const key = await harness.operations.prBriefCacheKey(harness.database, id, "m");
    expect(key).toBe(
      await sha256Hex(
        ["pr-brief", "prompt-v7", "m", "head1", "2024-05-05T00:00:00Z", "2024-05-06T00:00:00Z"].join("\n"),
      ),
    );
    expect(await harness.operations.prBriefCacheKey(harness.database, "github:octo~app:404", "m")).toBe(
      await sha256Hex("pr-brief\nprompt-v7\nm\n\n\n"),
    );
    // A brief stored under the previous prompt version reads stale.
    await harness.operations.generateDesktopAiPrBrief(id);
    const previous = await sha256Hex(
      ["pr-brief", "prompt-v6", "gpt-5.5", "head1", "2024-05-05T00:00:00Z", "2024-05-06T00:00:00Z"].join("\n"),
    );
    await harness.database.execute("update ai_summaries set cache_key = $1 where kind = 'pr-brief'", [previous]);
    expect((await harness.operations.getDesktopAiPrBrief(id))!.isStale).toBe(true);
  });

  it("stays stale when a sync lands during a slow model call", async () => {
    const { harness, id, resync } = await briefHarness();
    harness.handlers.pr_brief = async () => {
      await resync("2024-05-07T00:00:00Z", "head3");
      return {
        yourMove: "y",
        whatThisDoes: { overview: "o" },
        conversation: { overview: "", threads: [] },
        sinceYouLooked: [],
      };
    };
    const result = await harness.operations.generateDesktopAiPrBrief(id);
    expect(result.isStale).toBe(true);
    expect((await harness.operations.getDesktopAiPrBrief(id))!.isStale).toBe(true);
    harness.settings.enabled = true;
    expect((await harness.operations.getDesktopAiFreshness(await harness.boardInput())).stalePrBriefIds).toEqual([id]);
  });

  it("drops notes on thread locations that are no longer threads when the brief is read", async () => {
    const { harness, id } = await briefHarness();
    harness.handlers.pr_brief = () => ({
      yourMove: "y",
      whatThisDoes: { overview: "o" },
      conversation: {
        overview: "",
        threads: [
          { file: "src/retry.ts:2", note: "Still open." },
          { file: "src/retry.ts", note: "Path alone." },
        ],
      },
      sinceYouLooked: [],
    });
    expect((await harness.operations.generateDesktopAiPrBrief(id)).content.conversation.threads).toEqual([
      { file: "src/retry.ts:2", note: "Still open." },
    ]);
    await harness.database.execute("update review_threads set line = 9");
    expect((await harness.operations.getDesktopAiPrBrief(id))!.content.conversation.threads).toEqual([]);
    await harness.database.execute("update ai_summaries set content_json = 'not json' where kind = 'pr-brief'");
    expect(await harness.operations.getDesktopAiPrBrief(id)).toBeNull();
  });

  it("takes code, commits and the diff from a mirror when there is one", async () => {
    const seen: string[] = [];
    const mirrors: BriefMirrorReads = {
      async prepareMirror(row, credentials) {
        seen.push(`prepare ${row.latest_commit_sha} ${credentials.token}`);
        return { dir: "/mirrors/octo__app.git", headSha: "head1", authHeader: "Authorization: Basic x" };
      },
      async loadThreadCodeContext(_mirror, threads) {
        seen.push(`context ${threads.length}`);
        return [{ file: "src/retry.ts", line: 2, startLine: 1, content: "a\nretry(3)" }];
      },
      async loadCommitContext() {
        return [{ sha: "abcdef123456", author: "Alice", date: "2024-05-04T00:00:00Z", subject: "Retry" }];
      },
      async listChangedFiles(_database, _row, _credentials, mirror) {
        seen.push(`files ${mirror ? "mirror" : "github"}`);
        return [{ path: "src/retry.ts", status: "renamed", additions: 1, deletions: 1 }];
      },
    };
    const { harness, id } = await briefHarness({ mirrors });
    await harness.operations.generateDesktopAiPrBrief(id);
    expect(seen).toEqual(["prepare head1 ghp_test", "context 1", "files mirror"]);
    const { user } = harness.callsOf("pr_brief")[0]!;
    expect(user).toContain("- src/retry.ts:2:\n```\n  1  a\n> 2  retry(3)\n```");
    expect(user).toContain("Commits (oldest first):\n- abcdef1 2024-05-04T00:00:00Z by Alice: Retry");
    expect(user).toContain("--- src/retry.ts (renamed, +1 / -1)\n(no text patch available)");
  });

  type Prepared = Awaited<ReturnType<typeof briefHarness>>;
  const noFileList = { listGithubChangedFiles: async () => undefined };
  it.each<[string, Parameters<typeof briefHarness>[0], (prepared: Prepared) => Promise<string>, string]>([
    [
      "outside the board",
      {},
      async ({ harness, id }) => {
        await harness.database.execute("update board_items set archived_at = '2024-05-09T00:00:00Z'");
        return id;
      },
      "Pull request not found.",
    ],
    ["unknown", {}, async () => "github:octo~app:404", "Pull request not found."],
    [
      "without GitHub repositories",
      {},
      async ({ harness, id }) => {
        await harness.database.execute(
          "update app_settings set value_json = '{\"repositories\":[]}' where key = 'github-settings'",
        );
        return id;
      },
      "Generating a brief needs GitHub access to fetch the diff. Configure GitHub in Settings first.",
    ],
    [
      "without a file list from GitHub",
      noFileList,
      async ({ id }) => id,
      "GitHub returned no changed files for this pull request, so there is no diff to brief.",
    ],
  ])("fails for a pull request %s, before any model call", async (_name, overrides, arrange, message) => {
    const prepared = await briefHarness(overrides);
    const id = await arrange(prepared);
    await expect(prepared.harness.operations.generateDesktopAiPrBrief(id)).rejects.toThrow(message);
    expect(prepared.harness.callsOf("pr_brief")).toHaveLength(0);
  });

  it("accepts an empty file list from GitHub", async () => {
    const { harness, id } = await briefHarness({ listGithubChangedFiles: async () => [] });
    await harness.operations.generateDesktopAiPrBrief(id);
    expect(harness.callsOf("pr_brief")[0]!.user).toContain("Changed files and patches:\n\nWrite the brief fields:");
  });

  it("lists stale briefs only for pull requests on the board, and every one after a model change", async () => {
    const { harness, id } = await briefHarness();
    const other = await harness.ingest({
      number: 8,
      author: "alice",
      updatedAt: "2024-05-05T00:00:00Z",
      requestedReviewers: [viewer],
    });
    const input = await harness.boardInput();
    await harness.operations.generateDesktopAiPrBrief(id);
    await harness.operations.generateDesktopAiPrBrief(other);
    expect((await harness.operations.getDesktopAiFreshness(input)).stalePrBriefIds).toEqual([]);
    harness.settings.model = "gpt-6";
    expect((await harness.operations.getDesktopAiFreshness(input)).stalePrBriefIds.sort()).toEqual([id, other].sort());
    await harness.database.execute(
      "update board_items set archived_at = '2024-05-09T00:00:00Z' where pull_request_id = $1",
      [other],
    );
    expect((await harness.operations.getDesktopAiFreshness(input)).stalePrBriefIds).toEqual([id]);
  });
});
