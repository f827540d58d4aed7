// A code review through the real app: the page's git runs go through the real
// child-process plugin and its argument scope, the worktree is prepared by the
// real host command, the run is stored in the real database. The origin is a
// local bare repository reached from the GitHub address by test-only git
// configuration; a recording git and a stand-in Codex sit first on the host's
// search path.
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { RunningApp } from "./harness/app";
import { launchReviewApp, reviewSetUpScript, type ReviewFixture } from "./harness/review-fixture";

const token = "ghp_e2eREVIEWtoken0123456789";
let app: RunningApp;
let fixture: ReviewFixture | undefined;
let root: string;
let headSha: string;

beforeAll(async () => {
  ({ app, fixture } = await launchReviewApp({ lfsAttributes: true }));
  ({ root, headSha } = fixture);
});

afterAll(async () => {
  await app?.stop();
  fixture?.remove();
});

const setUp = reviewSetUpScript();

interface Outcome {
  run: Record<string, unknown>;
  listed: unknown[];
  rows: unknown[];
  diff: { headSha: string; files: { path: string }[] };
  status: { gitAvailable: boolean; mirrors: unknown[] };
}

describe("a code review in the app", () => {
  it("runs through the stand-in Codex in a prepared checkout, is stored once and listed as current", async () => {
    const outcome = await app.run<Outcome>(
      `${setUp}
       const run = await layer.generateDesktopAiReview(pullRequestId, {});
       await layer.generateDesktopAiReview(pullRequestId, {});
       const listed = await layer.listDesktopAiReviews(pullRequestId, {});
       const rows = await database.select("select pull_request_id, head_sha, prompt_version from ai_review_runs");
       const diff = await layer.getDesktopPullRequestDiff(pullRequestId, {});
       const status = await layer.getDesktopMirrorStatus();
       return { run, listed, rows, diff, status };`,
      token,
      headSha,
    );
    expect(outcome.run).toMatchObject({
      reviewer: "codex",
      model: "gpt-5.5",
      effort: "high",
      headSha,
      promptVersion: 8,
      staleReason: null,
      isStale: false,
    });
    expect(outcome.run.content).toMatchObject({
      overallCorrectness: "incorrect",
      findings: [{ title: "Turn inverted", location: { filePath: "spin.ts", lineStart: 2, lineEnd: 2, side: "new" } }],
    });
    expect(outcome.listed).toEqual([{ ...outcome.run, generatedAt: expect.any(String) }]);
    expect(outcome.rows).toEqual([{ pull_request_id: "github:acme~widget:7", head_sha: headSha, prompt_version: 8 }]);
    expect(outcome.diff.headSha).toBe(headSha);
    expect(outcome.diff.files.map((f) => f.path).sort()).toEqual([".gitattributes", "AGENTS.md", "escape", "spin.ts"]);
    expect(outcome.status).toMatchObject({ gitAvailable: true, mirrors: [{ repository: "acme/widget" }] });

    // The agent ran read-only in the worktree, without instruction files, links as plain files.
    expect(readFileSync(join(root, "codex-args.txt"), "utf8").split("\n").slice(0, 9)).toEqual([
      "exec",
      "--sandbox",
      "read-only",
      "--json",
      "-c",
      "model_reasoning_effort=high",
      "-m",
      "gpt-5.5",
      "-",
    ]);
    const checkout = readFileSync(join(root, "checkout.txt"), "utf8").trim().split("\n");
    const worktree = join(app.dirs.appData, "review-worktrees", `acme__widget__7__${headSha}`);
    expect(checkout[0]).toBe(worktree);
    expect(checkout).toContain("spin.ts");
    expect(checkout).toContain(".gitattributes");
    expect(checkout).toContain("escape");
    expect(checkout).not.toContain("AGENTS.md");
    expect(checkout).not.toContain("LINK");
    expect(existsSync(worktree)).toBe(false);
    expect(readFileSync(join(root, "prompt.txt"), "utf8")).toContain(`Head commit under review: ${headSha}`);

    // Every git run went through the scope; none carried the token in an argument.
    const runs = readFileSync(join(root, "git.log"), "utf8")
      .split("--end\n")
      .filter((run) => run !== "");
    expect(runs.length).toBeGreaterThan(8);
    const encoded = Buffer.from(`x-access-token:${token}`).toString("base64");
    for (const run of runs) {
      const args = run.split("\n").filter((line) => !line.startsWith("--env "));
      expect(args.join(" ")).not.toContain(token);
      expect(args.join(" ")).not.toContain(encoded);
    }
    expect(runs.some((run) => run.includes(`--env Authorization: Basic ${encoded}`))).toBe(true);

    // The pull request sends every file through "lfs", which the user's git
    // configuration defines: it never ran, and only a clone or a fetch (the
    // blobs the checkout needs among them) had the header in its environment.
    expect(existsSync(fixture!.filterRuns)).toBe(false);
    const byCommand = runs.map((run) => {
      const lines = run.split("\n").filter((line) => line !== "");
      const args = lines.filter((line) => !line.startsWith("--env ") && !line.startsWith("--auth-vars "));
      const command = args.find((arg, index) => !arg.startsWith("-") && args[index - 1] !== "-c") ?? args[0];
      const header = lines.find((line) => line.startsWith("--env "))?.slice("--env ".length);
      return { command, args, header, authVars: lines.find((line) => line.startsWith("--auth-vars ")) };
    });
    for (const { command, args, header, authVars } of byCommand) {
      const fetches = command === "clone" || command === "fetch";
      expect(header, args.join(" ")).toBe(fetches ? `Authorization: Basic ${encoded}` : "");
      expect(authVars, args.join(" ")).toBe(fetches ? "--auth-vars 1" : "--auth-vars 0");
    }
    expect(byCommand.some((run) => run.command === "worktree" && run.args.includes("add"))).toBe(true);
    expect(byCommand.some((run) => run.command === "fetch" && /^[0-9a-f]{40}$/.test(run.args.at(-1) ?? ""))).toBe(true);
    expect(readFileSync(join(app.dirs.appData, "mirrors", "acme__widget.git", "config"), "utf8")).not.toContain(
      encoded,
    );
  });

  it("fails with Codex's sentence, removes the worktree and keeps the stored run", async () => {
    writeFileSync(join(root, "signed-out"), "");
    const outcome = await app.run<{
      error: string;
      listed: { generatedAt: string }[];
      before: { generatedAt: string }[];
    }>(
      `const layer = await test.dataLayer();
       const id = "github:acme~widget:7";
       const before = await layer.listDesktopAiReviews(id, {});
       let error = "no failure";
       try { await layer.generateDesktopAiReview(id, {}); } catch (failure) { error = failure.message; }
       return { error, before, listed: await layer.listDesktopAiReviews(id, {}) };`,
    );
    expect(outcome.error).toBe("Codex is not signed in. Run `codex login` in a terminal, then try again.");
    expect(outcome.listed).toEqual(outcome.before);
    expect(outcome.listed).toHaveLength(1);
    expect(existsSync(join(app.dirs.appData, "review-worktrees", `acme__widget__7__${headSha}`))).toBe(false);
  });
});
