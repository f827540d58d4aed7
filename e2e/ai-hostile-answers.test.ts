// Hostile answers of the model in the real window, with the fake Codex agent:
// a 20 MB chat reply is cut before it is stored and drawn, so the window keeps
// answering, again after a restart; long unbroken words in the dashboard's and
// the brief's AI text wrap inside their cards.
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FakeGithub } from "../web/github/testing/fake-github";
import { launchApp, makeAppDirs, type AppDirs, type RunningApp } from "./harness/app";
import { startHttpsFakeGithub, type HttpsFakeGithub } from "./harness/https-github";
import { saveScreenshot } from "./harness/screenshots";
import { installFakeCodex, type FakeCodex } from "./harness/install-fake-codex";
import { waitForFirstSync } from "./harness/configured-board";
import { chatTexts as chatTextsOf, openChat as openChatOf } from "./harness/board-chat";
import { waitFor } from "./harness/processes";

const host = "ghe-hostile.kestrova-e2e.test";
const token = "ghp_e2eHostileAnswersToken0123456789abcd";
const ids = ["github:acme~api:1", "github:acme~api:2"];
const boardFilter = "is:open user-review-requested:@me";
// An identifier of 140 characters, longer than any card is wide.
const longWord = `retryUploadWithExponentialBackoff${"AndJitter".repeat(12)}Handler`;

let github: HttpsFakeGithub;
let codex: FakeCodex;
let dirs: AppDirs;
let app: RunningApp;

async function start(): Promise<void> {
  app = await launchApp({ dirs, env: { KESTROVA_TEST_TLS_CERT: github.certificate.certFile } });
  await app.ready();
}

beforeAll(async () => {
  const fake = new FakeGithub({ flavour: "enterprise", token, viewerLogin: "mona" });
  fake.addRepository("acme/api");
  fake.addPullRequest("acme/api", { title: "Add retry logic", requestedReviewers: ["mona"] });
  fake.addPullRequest("acme/api", { title: "Trim upload logs", requestedReviewers: ["mona"] });
  github = await startHttpsFakeGithub(host, { fake });
  dirs = makeAppDirs();
  codex = installFakeCodex(join(dirs.home, ".local", "bin"));
  await start();
  await app.run(
    `const layer = await test.dataLayer();
     await layer.saveDesktopGithubSettings({ token: args[0], repositories: "acme/api", apiBaseUrl: args[1] });
     await layer.saveDesktopAiSettings({ provider: "codex", enabled: true });
     localStorage.setItem("lumbrel:experimental-features:v1", JSON.stringify({ pullRequestDetail: true, boardChat: true }));`,
    token,
    `${github.apiBaseUrl}/`,
  );
  // The experimental features are read when the page loads.
  await app.session.navigate("kestrova://app/");
  await app.ready();
});

afterAll(async () => {
  await app?.stop();
  await github?.close();
});

const screenshot = (name: string) => saveScreenshot(app.session, "hostile-answers", name);

const structuredAnswer = {
  turns: ids.map((id) => ({
    pullRequestId: id,
    owner: "viewer",
    rationale: "Asked.",
    evidence: [id],
    confidence: "high",
  })),
  startHere: {
    headline: `Start with ${longWord}.`,
    entries: [],
  },
  whatMoved: { entries: [] },
  cards: ids.map((id) => ({
    pullRequestId: id,
    summary: `Adds ${longWord} to the uploader.`,
    sinceYouLooked: longWord,
    nextAction: `Read ${longWord}.`,
    machineSummary: "Record.",
  })),
  yourMove: `Read ${longWord} first.`,
  whatThisDoes: { overview: `It wraps every upload in ${longWord}.` },
  conversation: { overview: "", threads: [] },
  sinceYouLooked: [],
};

/** The AI texts that run past the right edge of the box that holds them. */
const overflowing = (selector: string) =>
  app.session.execute<string[]>(
    `return [...document.querySelectorAll(${JSON.stringify(selector)})].flatMap((box) => {
       const right = box.getBoundingClientRect().right;
       return [...box.querySelectorAll("p, li, span")]
         .filter((el) => el.textContent.includes(${JSON.stringify(longWord.slice(0, 30))}))
         .filter((el) => el.getBoundingClientRect().right > right + 1 || el.scrollWidth > el.clientWidth + 1)
         .map((el) => el.textContent.slice(0, 40));
     });`,
  );

const chatTexts = () => chatTextsOf(app);
const openChat = () => openChatOf(app, 60_000);

/** How long the page's script thread took to come back to a task, in milliseconds. */
const busyFor = () =>
  app.run<number>(
    "const start = performance.now(); await new Promise((resolve) => setTimeout(resolve, 0)); return performance.now() - start;",
  );

/** The question and its answer once the answer is shown with the shortened mark. */
const shortenedConversation = (what: string) =>
  waitFor(
    async () => {
      const texts = await chatTexts();
      return texts.length === 2 && texts[1]!.endsWith("(reply shortened)") ? texts : undefined;
    },
    what,
    120_000,
  );

describe("hostile answers in the window", () => {
  it("wraps long words of the AI text on the dashboard and in the brief", async () => {
    codex.script({ message: JSON.stringify(structuredAnswer) });
    await waitForFirstSync(app);
    await app.run("(await test.boardFilter()).setBoardFilter(args[0]);", boardFilter);
    await waitFor(
      async () =>
        (await app.session.execute<boolean>(
          `return document.body.textContent.includes(${JSON.stringify(`Adds ${longWord}`)});`,
        ))
          ? true
          : undefined,
      "the AI cards",
      90_000,
    );
    expect(await overflowing("article, section")).toEqual([]);
    await screenshot("dashboard-long-words.png");

    await app.session.navigate(`kestrova://app/pull-requests/${encodeURIComponent(ids[0]!).replace(/~/g, "%7E")}`);
    await app.ready();
    await waitFor(
      async () =>
        (await app.session.execute<boolean>(
          `return document.body.textContent.includes(${JSON.stringify(`It wraps every upload in ${longWord}`)});`,
        ))
          ? true
          : undefined,
      "the brief",
      90_000,
    );
    expect(await overflowing("section")).toEqual([]);
    await screenshot("brief-long-words.png");
    await app.session.navigate("kestrova://app/");
    await app.ready();
  }, 300_000);

  it("cuts a 20 MB chat reply: the window answers at once, and again after a restart", async () => {
    const reply = `${"All of it. ".repeat(1_906_000)}`;
    expect(reply.length).toBeGreaterThan(20_000_000);
    codex.script({ message: reply });
    await openChat();
    const composer = await app.session.findElement('[role="dialog"] textarea');
    await composer.type("Tell me everything.\uE007");
    const drawn = await shortenedConversation("the shortened answer");
    expect(await busyFor()).toBeLessThan(1000);
    expect(drawn[1]!.length).toBeLessThan(33_000);
    await screenshot("chat-reply-shortened.png");

    // A reply of 20 MB stored whole, as before replies were cut, is drawn cut as well.
    await app.run(
      `const db = await (await test.database()).openDatabase();
       await db.execute("update chat_messages set content = replace(hex(zeroblob(10000000)), '00', 'a ') where role = 'assistant'");`,
    );
    await app.stop({ keepDirs: true });
    await start();
    await openChat();
    const again = await shortenedConversation("the stored conversation");
    expect(await busyFor()).toBeLessThan(1000);
    expect(again[0]).toBe("Tell me everything.");
    expect(again[1]!.length).toBeLessThan(33_000);
    await screenshot("chat-reply-shortened-after-restart.png");
  }, 300_000);
});
