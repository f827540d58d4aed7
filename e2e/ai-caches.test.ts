// The AI dashboard and a brief in the real app: a board synced from the fake
// GitHub, the fake Codex agent (then the fake OpenRouter) answering the three
// structured calls, and after a reload both read back fresh from the database
// with no second model call.
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { aiDashboardSchema } from "../web/ai/dashboard/schema";
import { FakeOpenRouter } from "../web/ai/openrouter/testing/fake-openrouter";
import {
  openRouterHostName,
  openRouterTestBaseScript,
  startFakeOpenRouterServer,
  type RunningFakeOpenRouterServer,
} from "../web/ai/openrouter/testing/fake-openrouter-server";
import { FakeGithub } from "../web/github/testing/fake-github";
import { launchApp, makeAppDirs, type RunningApp } from "./harness/app";
import { startHttpsFakeGithub, type HttpsFakeGithub } from "./harness/https-github";
import { installFakeCodex, type FakeCodex } from "./harness/install-fake-codex";

const host = "ghe-ai.kestrova-e2e.test";
const token = "ghp_e2eAiCachesToken0123456789abcdefABCD";
const pullRequestId = "github:acme~api:1";
const apiKey = "sk-or-v1-e2e-ai-caches-0123456789";

let github: HttpsFakeGithub;
let openRouter: RunningFakeOpenRouterServer;
let codex: FakeCodex;
let app: RunningApp;

beforeAll(async () => {
  const fake = new FakeGithub({
    flavour: "enterprise",
    token,
    viewerLogin: "mona",
  });
  fake.addRepository("acme/api");
  fake.addPullRequest("acme/api", {
    title: "Add retry logic",
    requestedReviewers: ["mona"],
    files: [
      {
        filename: "src/retry.ts",
        status: "modified",
        additions: 3,
        deletions: 1,
        patch: "@@ -1 +1 @@\n-a\n+b",
      },
    ],
  });
  // The fake OpenRouter shares the host mapping and the certificate.
  github = await startHttpsFakeGithub(host, { fake, otherHosts: [openRouterHostName] });
  openRouter = await startFakeOpenRouterServer({
    fake: new FakeOpenRouter(apiKey),
    tls: { cert: github.certificate.cert, key: github.certificate.key },
    port: 0,
  });
  const dirs = makeAppDirs();
  codex = installFakeCodex(join(dirs.home, ".local", "bin"));
  app = await launchApp({
    dirs,
    env: { KESTROVA_TEST_TLS_CERT: github.certificate.certFile },
  });
  await app.ready();
  await app.session.execute(openRouterTestBaseScript(openRouter));
  await app.run(
    `const layer = await test.dataLayer();
     await layer.saveDesktopGithubSettings({ token: args[0], repositories: "acme/api", apiBaseUrl: args[1] });
     const synced = await layer.syncDesktopGithubData({});
     if (synced.status !== "synced") throw new Error("sync: " + JSON.stringify(synced));
     await layer.saveDesktopAiSettings({ provider: "codex", enabled: true });`,
    token,
    `${github.apiBaseUrl}/`,
  );
});

afterAll(async () => {
  await app?.stop();
  await openRouter?.close();
  await github?.close();
});

// The board's dashboard input, as the views build it from the data layer's answers.
const withInput = (body: string) =>
  app.run<unknown>(
    `const layer = await test.dataLayer();
     const inbox = await layer.getDesktopReviewerInbox({});
     const { localQueueState } = await layer.getDesktopBoardState();
     const built = (await test.turn()).buildBoardItems(inbox);
     const items = [...built.items, ...built.inactiveItems].filter((item) => Object.hasOwn(localQueueState, item.id));
     const input = (await test.aiDashboard()).buildDashboardInput(items);
     ${body}`,
  );

const turnsAnswer = {
  turns: [
    {
      pullRequestId,
      owner: "viewer",
      rationale: "Mona was asked to review.",
      evidence: [pullRequestId],
      confidence: "high",
    },
  ],
};
const dashboardAnswer = {
  startHere: {
    headline: "One review waits on you.",
    entries: [{ pullRequestId, kind: "first_pass", why: "alice asked you to review." }],
  },
  whatMoved: { entries: [] },
  cards: [
    {
      pullRequestId,
      summary: "Adds retries.",
      sinceYouLooked: "New to you.",
      nextAction: "Review it.",
      machineSummary: "Adds retries to uploads.",
    },
  ],
};
const briefAnswer = {
  yourMove: "Read the retry loop.",
  whatThisDoes: { overview: "Retries uploads." },
  conversation: { overview: "", threads: [] },
  sinceYouLooked: [],
};

async function reload(): Promise<void> {
  await app.session.navigate("kestrova://app/");
  await app.ready();
}

describe("AI results in the app", () => {
  it("generate once, then read back fresh after a reload without a second model call", async () => {
    codex.script(
      { message: JSON.stringify(turnsAnswer) },
      { message: JSON.stringify({ ai_dashboard: dashboardAnswer }) },
      { message: JSON.stringify(briefAnswer) },
    );
    const generated = await withInput("return (await test.dataLayer()).generateDesktopAiDashboard(input);");
    expect(generated).toMatchObject({
      isStale: false,
      model: "gpt-5.5",
      content: { startHere: { headline: "One review waits on you." } },
    });
    const brief = await app.run(
      "return (await test.dataLayer()).generateDesktopAiPrBrief(args[0], {});",
      pullRequestId,
    );
    expect(brief).toMatchObject({
      isStale: false,
      content: { yourMove: "Read the retry loop." },
    });
    const runs = codex.runs();
    expect(runs).toHaveLength(3);
    expect(runs[2]!.stdin).toContain("--- src/retry.ts (modified, +3 / -1)");

    await reload();
    expect(await withInput("return (await test.dataLayer()).getDesktopAiDashboard(input);")).toEqual(generated);
    expect(await app.run("return (await test.dataLayer()).getDesktopAiPrBrief(args[0], {});", pullRequestId)).toEqual(
      brief,
    );
    expect(await withInput("return (await test.dataLayer()).getDesktopAiFreshness(input);")).toEqual({
      dashboardStale: false,
      stalePrBriefIds: [],
    });
    expect(await withInput("return (await test.dataLayer()).generateDesktopAiDashboard(input);")).toEqual(generated);
    expect(codex.runs()).toHaveLength(3);
  });

  it("count as stale under the OpenRouter model, regenerate through OpenRouter with the schemas as they stand, and read back fresh", async () => {
    await app.run(
      "await (await test.dataLayer()).saveDesktopAiSettings({ apiKey: args[0], provider: 'openrouter', enabled: true });",
      apiKey,
    );
    expect(await withInput("return (await test.dataLayer()).getDesktopAiFreshness(input);")).toEqual({
      dashboardStale: true,
      stalePrBriefIds: [pullRequestId],
    });
    openRouter.fake.script(
      { content: JSON.stringify(turnsAnswer) },
      { content: JSON.stringify(dashboardAnswer) },
      { content: JSON.stringify(briefAnswer) },
    );
    const generated = await withInput("return (await test.dataLayer()).generateDesktopAiDashboard(input);");
    expect(generated).toMatchObject({
      model: "anthropic/claude-sonnet-4.6",
      isStale: false,
    });
    await app.run("return (await test.dataLayer()).generateDesktopAiPrBrief(args[0], {});", pullRequestId);
    const bodies = openRouter.fake.requests.map(
      (request) =>
        request.body as {
          response_format: { json_schema: { name: string; schema: unknown } };
        },
    );
    expect(bodies.map((body) => body.response_format.json_schema.name)).toEqual([
      "turn_inference",
      "ai_dashboard",
      "pr_brief",
    ]);
    expect(bodies[1]!.response_format.json_schema.schema).toEqual(JSON.parse(JSON.stringify(aiDashboardSchema)));

    await reload();
    expect(await withInput("return (await test.dataLayer()).getDesktopAiFreshness(input);")).toEqual({
      dashboardStale: false,
      stalePrBriefIds: [],
    });
    expect(await withInput("return (await test.dataLayer()).getDesktopAiDashboard(input);")).toEqual(generated);
    expect(openRouter.fake.requests).toHaveLength(3);
    expect(codex.runs()).toHaveLength(3);
  });
});
