// A first run in the real window: the five intro slides, the GitHub setup
// against a fake GitHub Enterprise over HTTPS, and the synced dashboard.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FakeGithub } from "../web/github/testing/fake-github";
import { launchWithFakeGithub } from "./harness/app-with-github";
import type { RunningApp } from "./harness/app";
import type { HttpsFakeGithub } from "./harness/https-github";
import { elementByText } from "./harness/by-text";
import { saveScreenshot } from "./harness/screenshots";
import { waitFor } from "./harness/processes";

const host = "ghe.kestrova-onboarding.test";
const token = "ghp_e2eOnboardingToken0123456789abcdefAB";

let github: HttpsFakeGithub;
let app: RunningApp;

beforeAll(async () => {
  const fake = new FakeGithub({ flavour: "enterprise", token, viewerLogin: "mona" });
  fake.addPullRequest("acme/api", { title: "Normalize review request payloads" });
  ({ github, app } = await launchWithFakeGithub(host, fake));
});

afterAll(async () => {
  await app?.stop();
  await github?.close();
});

const screenshot = (name: string) => saveScreenshot(app.session, "onboarding", name);

const byText = (tag: string, text: string) => elementByText(app.session, tag, text);

const heading = () => app.session.execute<string>("return document.querySelector('main h1')?.textContent ?? '';");
const pathname = () => app.session.execute<string>("return location.pathname;");

describe("a first run", () => {
  it("goes through the intro slides to the setup step without writing anything", async () => {
    await waitFor(
      // The route changes a render before the view: the board's heading can still be there.
      async () =>
        (await pathname()) === "/onboarding" && (await heading()) !== "" && (await heading()) !== "Dashboard"
          ? true
          : undefined,
      "onboarding",
    );
    const titles: string[] = [];
    for (let slide = 1; slide <= 5; slide++) {
      titles.push(await heading());
      await screenshot(`slide-${slide}.png`);
      if (slide < 5) await (await byText("button", "Next")).click();
    }
    expect(titles).toEqual([
      "An AI dashboard for the pull requests you review",
      "A GitHub search filter defines your board",
      "Review code with Codex and keep the GitHub conversation",
      "Your token stays on this machine",
      "A few details start your board",
    ]);
    await (await byText("button", "Continue")).click();
    await waitFor(
      async () => ((await heading()) === "Connect the repositories you review" ? true : undefined),
      "the setup step",
    );
    const stored = await app.run<unknown>("return (await test.dataLayer()).getDesktopOnboardingState();");
    expect(stored).toEqual({ version: 1 });
    await screenshot("setup.png");
  });

  it("saves the connection, syncs the default board filter and opens the dashboard", async () => {
    await (await byText("input", "Read-only GitHub token")).type(token);
    await (await byText("input", "Repositories")).type("acme/api");
    await (await byText("input", "Your GitHub username")).type("mona");
    await (await byText("summary", "Advanced")).click();
    await (await byText("input", "API base URL")).type(github.apiBaseUrl);
    await screenshot("setup-filled.png");
    await (await byText("button", "Save and sync")).click();

    await waitFor(async () => ((await pathname()) === "/" ? true : undefined), "the dashboard", 20_000);
    const state = await app.run<{ onboarding: { completedAt?: string }; filter: string | null; token: boolean }>(
      `const layer = await test.dataLayer();
       return { onboarding: await layer.getDesktopOnboardingState(),
                filter: localStorage.getItem('lumbrel:github-review-query:v1'),
                token: (await layer.getDesktopGithubSettingsStatus()).tokenConfigured };`,
    );
    expect(state.onboarding.completedAt).toMatch(/^\d{4}-\d\d-\d\dT/);
    expect(state.filter).toBe("is:open user-review-requested:@me");
    expect(state.token).toBe(true);
    // The forced sync of the save, and the scheduler's sync of the new filter, reached GitHub.
    await waitFor(
      async () =>
        (await app.run<number>(
          "const db = await (await test.database()).openDatabase(); return (await db.select(\"select count(*) as n from sync_runs where status = 'succeeded'\", []))[0].n;",
        )) >= 1
          ? true
          : undefined,
      "a finished sync",
      20_000,
    );
    expect(
      github.fake.requests.some((request) => request.path.includes("graphql") || request.path.includes("/search/")),
    ).toBe(true);
  });
});
