// A first run in the real window: the five intro slides, the GitHub setup
// against a fake GitHub Enterprise over HTTPS, and the synced dashboard.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FakeGithub } from "../web/github/testing/fake-github";
import { startFakeGithubServer, type RunningFakeGithubServer } from "../web/github/testing/fake-github-server";
import { buildDir, launchApp, type RunningApp } from "./harness/app";
import { mapHostToLoopback } from "./harness/hosts";
import { waitFor } from "./harness/processes";
import { makeCertificate, type TestCertificate } from "./harness/tls";
import type { Element } from "./harness/webdriver";

const host = "ghe.kestrova-onboarding.test";
const token = "ghp_e2eOnboardingToken0123456789abcdefAB";
const artifacts = join(buildDir, "e2e-artifacts", "onboarding");

let cert: TestCertificate;
let github: RunningFakeGithubServer;
let unmapHost: () => void;
let app: RunningApp;

beforeAll(async () => {
  unmapHost = mapHostToLoopback(host);
  cert = makeCertificate([host]);
  const fake = new FakeGithub({ flavour: "enterprise", token, viewerLogin: "mona" });
  fake.addPullRequest("acme/api", { title: "Normalize review request payloads" });
  github = await startFakeGithubServer({ fake, hostName: host, tls: { cert: cert.cert, key: cert.key } });
  app = await launchApp({ env: { KESTROVA_TEST_TLS_CERT: cert.certFile } });
  await app.ready();
});

afterAll(async () => {
  await app?.stop();
  await github?.close();
  cert?.remove();
  unmapHost?.();
});

async function screenshot(name: string): Promise<void> {
  await app.session.executeAsync(
    "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(null)));",
  );
  mkdirSync(artifacts, { recursive: true });
  writeFileSync(join(artifacts, name), await app.session.screenshot());
}

/** The first element of that tag whose text (or label) is exactly `text`, once it exists. */
async function byText(tag: string, text: string): Promise<Element> {
  const marker = `e2e-${Math.random().toString(36).slice(2)}`;
  await waitFor(
    () =>
      app.session.execute<boolean | undefined>(
        `const [tag, text, marker] = arguments;
         const found = [...document.querySelectorAll(tag)].find((e) => e.textContent.trim() === text || e.labels?.[0]?.textContent.trim() === text);
         if (!found) return undefined;
         found.setAttribute('data-e2e', marker);
         return true;`,
        [tag, text, marker],
      ),
    `${tag} "${text}"`,
  );
  return app.session.findElement(`[data-e2e="${marker}"]`);
}

const heading = () => app.session.execute<string>("return document.querySelector('main h1')?.textContent ?? '';");
const pathname = () => app.session.execute<string>("return location.pathname;");

describe("a first run", () => {
  it("goes through the intro slides to the setup step without writing anything", async () => {
    await waitFor(
      async () => ((await pathname()) === "/onboarding" && (await heading()) !== "" ? true : undefined),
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
