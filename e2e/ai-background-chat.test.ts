// The background AI loop and the board chat in the real app, with the fake
// Codex agent: a sync brings one background run that regenerates the dashboard
// and the stale briefs, publishing its progress; a question in the board chat
// gets its answer, and both are still there, in order, after a reload; a
// signed-out Codex pauses the background updates, as the dashboard header says.
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FakeGithub } from "../web/github/testing/fake-github";
import { launchApp, makeAppDirs, type RunningApp } from "./harness/app";
import { startHttpsFakeGithub, type HttpsFakeGithub } from "./harness/https-github";
import { saveScreenshot } from "./harness/screenshots";
import { installFakeCodex, type FakeCodex } from "./harness/install-fake-codex";
import { waitForFirstSync } from "./harness/configured-board";
import { chatTexts as chatTextsOf, openChat as openChatOf } from "./harness/board-chat";
import { waitFor } from "./harness/processes";

const host = "ghe-background.kestrova-e2e.test";
const token = "ghp_e2eBackgroundChatToken0123456789abcd";
const ids = ["github:acme~api:1", "github:acme~api:2"];
const boardFilter = "is:open user-review-requested:@me";

let github: HttpsFakeGithub;
let codex: FakeCodex;
let app: RunningApp;

const files = [
  { filename: "src/retry.ts", status: "modified", additions: 3, deletions: 1, patch: "@@ -1 +1 @@\n-a\n+b" },
];

beforeAll(async () => {
  const fake = new FakeGithub({ flavour: "enterprise", token, viewerLogin: "mona" });
  fake.addRepository("acme/api");
  fake.addPullRequest("acme/api", { title: "Add retry logic", requestedReviewers: ["mona"], files });
  fake.addPullRequest("acme/api", { title: "Trim upload logs", requestedReviewers: ["mona"], files });
  github = await startHttpsFakeGithub(host, { fake });
  const dirs = makeAppDirs();
  codex = installFakeCodex(join(dirs.home, ".local", "bin"));
  app = await launchApp({ dirs, env: { KESTROVA_TEST_TLS_CERT: github.certificate.certFile } });
  await app.ready();
  await app.run(
    `const layer = await test.dataLayer();
     await layer.saveDesktopGithubSettings({ token: args[0], repositories: "acme/api", apiBaseUrl: args[1] });
     await layer.saveDesktopAiSettings({ provider: "codex", enabled: true });
     localStorage.setItem("lumbrel:experimental-features:v1", JSON.stringify({ pullRequestDetail: true, boardChat: true }));`,
    token,
    `${github.apiBaseUrl}/`,
  );
});

afterAll(async () => {
  await app?.stop();
  await github?.close();
});

async function reload(): Promise<void> {
  await app.session.navigate("kestrova://app/");
  await app.ready();
}

const screenshot = (name: string) => saveScreenshot(app.session, "chat", name);

// One answer that every structured call of the run accepts (turn inference,
// dashboard and brief each keep their own members), so the order of the calls
// does not have to be scripted.
const structuredAnswer = {
  turns: ids.map((id) => ({
    pullRequestId: id,
    owner: "viewer",
    rationale: "Mona was asked.",
    evidence: [id],
    confidence: "high",
  })),
  startHere: { headline: "Two reviews wait on you.", entries: [] },
  whatMoved: { entries: [] },
  cards: ids.map((id) => ({
    pullRequestId: id,
    summary: `Summary of ${id}`,
    sinceYouLooked: "New to you.",
    nextAction: "Review it.",
    machineSummary: `Record of ${id}`,
  })),
  yourMove: "Read the retry loop.",
  whatThisDoes: { overview: "Retries uploads." },
  conversation: { overview: "", threads: [] },
  sinceYouLooked: [],
};

const freshness = () =>
  app.run<{ dashboardStale: boolean; stalePrBriefIds: string[] }>(
    `const layer = await test.dataLayer();
     const inbox = await layer.getDesktopReviewerInbox({ githubSearchQuery: args[0] });
     const { localQueueState } = await layer.getDesktopBoardState();
     const built = (await test.turn()).buildBoardItems(inbox);
     const items = [...built.items, ...built.inactiveItems].filter((item) => Object.hasOwn(localQueueState, item.id));
     return layer.getDesktopAiFreshness((await test.aiDashboard()).buildDashboardInput(items));`,
    boardFilter,
  );

const chatTexts = () => chatTextsOf(app);
const openChat = () => openChatOf(app);

describe("background AI and the board chat", () => {
  it("runs one background pass after a sync: the dashboard, then each stale brief, with its progress", async () => {
    codex.script({ message: JSON.stringify(structuredAnswer) });
    // The reload's first sync has credentials but no board filter: the trigger waits for one.
    await reload();
    await app.run(
      `const background = await test.backgroundAi();
       window.__progress = [];
       background.subscribeBackgroundAiProgress(() => window.__progress.push(background.getBackgroundAiProgress()));`,
    );
    await waitForFirstSync(app);
    expect(codex.runs()).toHaveLength(0);

    await app.run("(await test.boardFilter()).setBoardFilter(args[0]);", boardFilter);
    const progress = await waitFor(
      async () => {
        const seen = await app.session.execute<{ kind: string }[]>("return window.__progress;");
        return seen.at(-1)?.kind === "idle" || seen.at(-1)?.kind === "error" ? seen : undefined;
      },
      "the background run",
      60_000,
    );
    expect(progress.at(-1)).toEqual({ kind: "idle" });
    expect(progress.filter((step) => step.kind === "dashboard").length).toBeGreaterThanOrEqual(1);
    expect(progress.filter((step) => step.kind === "brief")).toEqual([
      { kind: "brief", index: 1, total: 2 },
      { kind: "brief", index: 2, total: 2 },
    ]);
    expect(progress.filter((step) => step.kind === "idle")).toHaveLength(1);

    // Turn inference and the dashboard, then one brief per pull request.
    const prompts = codex.runs().map((run) => run.stdin);
    expect(prompts).toHaveLength(4);
    expect(prompts.slice(2).every((prompt) => prompt.includes("--- src/retry.ts (modified, +3 / -1)"))).toBe(true);
    expect(await freshness()).toEqual({ dashboardStale: false, stalePrBriefIds: [] });
  });

  it("answers a chat question, and shows both in order after a reload", async () => {
    const conversation = JSON.stringify([
      "Which pull request needs me first?",
      "Start with Add retry logic (#1): it's your turn.",
    ]);
    codex.script({ message: "Start with **Add retry logic (#1)**: it's your turn." });
    await screenshot("chat-launcher.png");
    await openChat();
    await screenshot("chat-empty.png");
    const composer = await app.session.findElement('[role="dialog"] textarea');
    await composer.type("Which pull request needs me first?\uE007");
    // The answer's Markdown renderer loads on first use: wait for the rendered text, not only for two entries.
    await waitFor(
      async () => (JSON.stringify(await chatTexts()) === conversation ? true : undefined),
      "the answer",
      30_000,
    );
    expect(await chatTexts()).toEqual(JSON.parse(conversation));
    await screenshot("chat-answered.png");
    const chatRun = codex.runs().at(-1)!;
    expect(chatRun.stdin).toContain("You are a review assistant embedded in a pull-request review dashboard.");
    expect(chatRun.stdin).toContain("- acme/api#1 — Add retry logic");

    await reload();
    await openChat();
    await waitFor(
      async () => (JSON.stringify(await chatTexts()) === conversation ? true : undefined),
      "the stored conversation",
    );
    expect(await chatTexts()).toEqual(JSON.parse(conversation));
    await screenshot("chat-after-reload.png");
  });

  it("draws a Markdown table in an answer with padded, bordered cells", async () => {
    codex.script({
      message:
        "| Pull request | Next step |\n| --- | --- |\n| Add retry logic (#1) | Review it |\n| Trim upload logs (#2) | Wait |",
    });
    const composer = await app.session.findElement('[role="dialog"] textarea');
    await composer.type("Which step for each?\uE007");
    const cells = await waitFor(
      async () =>
        (await app.session.execute<{ text: string; padding: string; border: string }[] | null>(
          `const table = document.querySelector('[role="log"][aria-label="Conversation"] table');
           if (!table) return undefined;
           return [...table.querySelectorAll('th, td')].map((cell) => {
             const style = getComputedStyle(cell);
             return { text: cell.textContent, padding: style.paddingLeft + ' ' + style.paddingTop,
                      border: style.borderLeftStyle + ' ' + style.borderTopWidth };
           });`,
        )) ?? undefined,
      "the answer's table",
      30_000,
    );
    expect(cells.map((cell) => cell.text)).toEqual([
      "Pull request",
      "Next step",
      "Add retry logic (#1)",
      "Review it",
      "Trim upload logs (#2)",
      "Wait",
    ]);
    for (const cell of cells) expect(cell).toMatchObject({ padding: "8px 4px", border: "solid 1px" });
    await app.session.execute(
      "document.querySelector('[role=\"log\"][aria-label=\"Conversation\"] table').scrollIntoView({ block: 'center' });",
    );
    await screenshot("chat-answer-table.png");
  });

  it("says in the dashboard header, once, Codex's signed-out sentence with the way to the AI settings", async () => {
    await reload();
    codex.script({
      events: [{ type: "turn.failed", error: { message: "401 Unauthorized: not logged in" } }],
      stderr: "Error: not logged in; run `codex login`\n",
      exitCode: 1,
    });
    // The settings view's forced dashboard run, placed with the loop the page mounts once the board has loaded.
    await waitFor(
      () => app.run("await (await test.backgroundAi()).hardRegenerateDashboard();").then(() => true as const),
      "the forced dashboard run",
    );
    const seen = await waitFor(
      async () => {
        const found = await app.session.execute<{ statuses: number; error: string } | null>(
          `const header = [...document.querySelectorAll('section')].find((s) => s.querySelector('h1')?.textContent === 'Dashboard');
           const error = header?.querySelector('[data-testid="background-ai-error"]');
           if (!error) return null;
           return { statuses: header.querySelectorAll('[role=status]').length, error: error.textContent.trim() };`,
        );
        return found ?? undefined;
      },
      "the background error in the header",
      30_000,
    );
    expect(seen).toEqual({
      statuses: 0,
      error: "Codex is not signed in. Run codex login in a terminal, then try again. Open AI settings",
    });
    await screenshot("background-ai-error.png");
  });
});
