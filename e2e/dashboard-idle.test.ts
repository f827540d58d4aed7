// An idle board with the background AI loop on, in the real window: once the
// loop's run after the sync is done, the page goes quiet, with no query-cache
// traffic and no changes to the document. The board is longer than the cards
// drawn at first, and its cards change after the first render (the board
// filter, then the AI's turn verdicts), as on a real day.
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FakeGithub } from "../web/github/testing/fake-github";
import { launchApp, makeAppDirs, type RunningApp } from "./harness/app";
import { startHttpsFakeGithub, type HttpsFakeGithub } from "./harness/https-github";
import { installFakeCodex } from "./harness/install-fake-codex";
import { waitForFirstSync } from "./harness/configured-board";
import { waitFor } from "./harness/processes";

const host = "ghe-idle.kestrova-e2e.test";
const token = "ghp_e2eIdleBoardToken0123456789abcdefgh";
const boardFilter = "is:open user-review-requested:@me";
const answer = {
  turns: [],
  startHere: { headline: "Nothing urgent.", entries: [] },
  whatMoved: { entries: [] },
  cards: [],
};

let github: HttpsFakeGithub;
let app: RunningApp;

beforeAll(async () => {
  const fake = new FakeGithub({ flavour: "enterprise", token, viewerLogin: "mona" });
  fake.addRepository("acme/api");
  for (let index = 0; index < 40; index += 1) {
    fake.addPullRequest("acme/api", { title: `Change ${index}`, requestedReviewers: ["mona"] });
  }
  github = await startHttpsFakeGithub(host, { fake });
  const dirs = makeAppDirs();
  installFakeCodex(join(dirs.home, ".local", "bin")).script({ message: JSON.stringify(answer) });
  app = await launchApp({ dirs, env: { KESTROVA_TEST_TLS_CERT: github.certificate.certFile } });
  await app.ready();
  await app.run(
    `const layer = await test.dataLayer();
     await layer.saveDesktopGithubSettings({ token: args[0], repositories: "acme/api", apiBaseUrl: args[1] });
     await layer.saveDesktopOnboardingState({ version: 1, completedAt: new Date().toISOString() });
     await layer.saveDesktopAiSettings({ provider: "codex", enabled: true });`,
    token,
    `${github.apiBaseUrl}/`,
  );
});

afterAll(async () => {
  await app?.stop();
  await github?.close();
});

describe("an idle board with AI on", () => {
  it("makes no fetches and changes nothing once the background run is done", async () => {
    await app.session.navigate("kestrova://app/");
    await app.ready();
    await app.run(
      `const background = await test.backgroundAi();
       window.__progress = [];
       background.subscribeBackgroundAiProgress(() => window.__progress.push(background.getBackgroundAiProgress().kind));`,
    );
    await waitForFirstSync(app);
    await app.run("(await test.boardFilter()).setBoardFilter(args[0]);", boardFilter);
    await waitFor(
      async () => {
        const seen = await app.session.execute<string[]>("return window.__progress;");
        return seen.at(-1) === "idle" || seen.at(-1) === "error" ? seen : undefined;
      },
      "the background run",
      60_000,
    );
    // The board is longer than the cards drawn: how many fit depends on what stands above them.
    const drawn = await app.session.execute<number>("return document.querySelectorAll('[role=feed] > *').length;");
    expect(drawn).toBeGreaterThan(3);
    expect(drawn).toBeLessThan(40);
    // What the run left to answer and draw has a second to land.
    await new Promise((resolve) => setTimeout(resolve, 1000));

    const seen = await app.run<{ cacheEvents: string[]; mutations: number }>(
      `const { queryClient } = await test.queryClient();
       const cacheEvents = [];
       const stop = queryClient.getQueryCache().subscribe((event) =>
         cacheEvents.push(event.type + " " + (event.action?.type ?? "") + " " + event.query.queryKey[0]));
       let mutations = 0;
       const observer = new MutationObserver((records) => (mutations += records.length));
       observer.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
       await new Promise((resolve) => setTimeout(resolve, 3000));
       stop();
       observer.disconnect();
       return { cacheEvents: [...new Set(cacheEvents)], mutations };`,
    );
    expect(seen).toEqual({ cacheEvents: [], mutations: 0 });
  });
});
