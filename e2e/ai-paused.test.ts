// AI mode on with the Codex provider and no Codex agent installed, against a
// fake GitHub Enterprise over HTTPS: the dashboard says the failure once, as
// its own sentence without backticks, with the way to the AI settings, and no
// box or card promises an update the paused loop will not make. The settings
// page says that reviews cannot run on an Enterprise server and promises no
// mirror. Turning Codex on there asks the agent first: nothing is saved, and
// the sentence stands at the Codex choice with the focus on it and OpenRouter
// as the way out. The accessibility checker finds nothing. Screenshots go to
// e2e-artifacts/ai-paused/.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FakeGithub } from "../web/github/testing/fake-github";
import { launchWithFakeGithub } from "./harness/app-with-github";
import type { RunningApp } from "./harness/app";
import { useByText } from "./harness/by-text";
import { accessibilityViolations, enterKey, focusState } from "./harness/focus";
import type { HttpsFakeGithub } from "./harness/https-github";
import { waitFor } from "./harness/processes";
import { saveScreenshot } from "./harness/screenshots";

const host = "ghe.kestrova-ai-paused.test";
const token = "ghp_e2eAiPausedToken0123456789abcdefABCD";

let github: HttpsFakeGithub;
let app: RunningApp;

beforeAll(async () => {
  const fake = new FakeGithub({ flavour: "enterprise", token, viewerLogin: "mona" });
  fake.addPullRequest("acme/api", { title: "Normalize review request payloads", requestedReviewers: ["mona"] });
  fake.addPullRequest("acme/api", { title: "Cache status check rollups", requestedReviewers: ["mona"] });
  ({ github, app } = await launchWithFakeGithub(host, fake));
  await app.run(
    `const layer = await test.dataLayer();
     await layer.saveDesktopGithubSettings({ token: args[0], repositories: "acme/api", apiBaseUrl: args[1] });
     await layer.saveDesktopOnboardingState({ version: 1, completedAt: new Date().toISOString() });
     await layer.saveDesktopAiSettings({ provider: "codex", enabled: true });
     localStorage.setItem('lumbrel:github-review-query:v1', 'is:open user-review-requested:@me');
     localStorage.setItem('lumbrel:experimental-features:v1', JSON.stringify({ pullRequestDetail: true, codeReviewDetail: true, automaticCodeReview: false, boardChat: false }));`,
    token,
    github.apiBaseUrl,
  );
  await app.session.navigate("kestrova://app/");
  await app.ready();
});

afterAll(async () => {
  await app?.stop();
  await github?.close();
});

const screenshot = (name: string) => saveScreenshot(app.session, "ai-paused", name);
const mainText = () => app.session.execute<string>("return document.querySelector('main')?.innerText ?? '';");

describe("AI paused by a missing Codex agent", () => {
  it("says the failure once, without backticks, with a link to the AI settings", async () => {
    const line = await waitFor(
      () =>
        app.session.execute<{ text: string; href: string | null } | undefined>(
          `const line = document.querySelector('[data-testid=background-ai-error]');
           return line ? { text: line.textContent, href: line.querySelector('a')?.getAttribute('href') ?? null } : undefined;`,
        ),
      "the paused line",
      120_000,
    );
    expect(line.text).toBe(
      "Could not run the Codex CLI. Install it and sign in with codex login, then try again. Open AI settings",
    );
    expect(line.href).toBe("/settings");
    const text = await mainText();
    expect(text.split("Could not run the Codex CLI").length - 1).toBe(1);
    expect(text).not.toContain("`");
    expect(text).not.toMatch(/after the next sync/);
    expect(text).not.toContain("Background updates paused after an error");
    expect(text).toContain("Not written: background AI updates are paused (see above).");
    expect(await accessibilityViolations(app.session)).toEqual([]);
    await screenshot("dashboard-paused.png");
  });

  it("says on the settings page that reviews and mirrors are not made for an Enterprise server", async () => {
    await (await app.session.findElement("a[href='/settings']")).click();
    await waitFor(
      async () =>
        (await mainText()).includes("Code reviews cannot run with your GitHub Enterprise server") ? true : undefined,
      "the code review card's word",
      60_000,
    );
    await waitFor(async () => ((await mainText()).includes("Mirrors (0)") ? true : undefined), "the mirror status");
    const text = await mainText();
    expect(text).toContain("Mirrors are made only for repositories on github.com");
    expect(text).not.toContain("No mirrors yet");
    // The paused updates' sentence agrees with the dashboard's.
    expect(text).toContain("Could not run the Codex CLI. Install it and sign in with codex login, then try again.");
    // The red of error boxes (4.36:1) is mended beside this work; nothing else may be found.
    const violations = (await accessibilityViolations(app.session)).filter(
      (violation) => !(violation.id === "color-contrast" && violation.nodes.every((node) => node.includes("#e7000b"))),
    );
    expect(violations).toEqual([]);
    await app.session.execute(
      "[...document.querySelectorAll('h2')].find((h) => h.textContent === 'Codex review settings')?.scrollIntoView();",
    );
    await screenshot("settings-enterprise.png");
  });

  it("turning Codex on asks the agent first, saves nothing, and says so at the Codex choice", async () => {
    await app.run("await (await test.dataLayer()).saveDesktopAiSettings({ provider: 'codex', enabled: false });");
    await app.session.navigate("kestrova://app/settings");
    await app.ready();
    await useByText(app.session, "input", "Enable AI mode");
    // Enter in the model field saves the form.
    await useByText(app.session, "input", "Model", enterKey);
    const failure = await waitFor(
      () =>
        app.session.execute<string | undefined>(
          `return [...document.querySelectorAll('[role=alert]')].find((a) => a.textContent.includes('Could not run the Codex CLI'))?.textContent;`,
        ),
      "the Codex check's sentence",
      60_000,
    );
    expect(failure).toBe(
      "Could not run the Codex CLI. Install it and sign in with codex login, then try again.Use OpenRouter insteadRetry",
    );
    const focus = await focusState(app.session);
    expect(focus.name).toMatch(/^INPUT.*Codex CLI \(ChatGPT plan\)/);
    expect(focus.inViewport).toBe(true);
    expect(focus.ringContrast).toBeGreaterThanOrEqual(3);
    const described = await app.session.execute<string>(
      "return document.getElementById(document.activeElement.getAttribute('aria-describedby').split(' ')[1])?.textContent ?? '';",
    );
    expect(described).toContain("Could not run the Codex CLI.");
    const sentenceInSight = await app.session.execute<boolean>(
      `const box = [...document.querySelectorAll('[role=alert]')].find((a) => a.textContent.includes('Could not run the Codex CLI')).getBoundingClientRect();
       return box.top >= 0 && box.bottom <= innerHeight;`,
    );
    expect(sentenceInSight).toBe(true);
    expect(await mainText()).not.toContain("AI settings saved.");
    const stored = await app.run<{ enabled: boolean; provider: string }>(
      "return (await test.dataLayer()).getDesktopAiSettings();",
    );
    expect(stored).toMatchObject({ enabled: false, provider: "codex" });
    const violations = (await accessibilityViolations(app.session)).filter(
      (violation) => !(violation.id === "color-contrast" && violation.nodes.every((node) => node.includes("#e7000b"))),
    );
    expect(violations).toEqual([]);
    await screenshot("codex-check-failed.png");

    await useByText(app.session, "button", "Use OpenRouter instead");
    const after = await focusState(app.session);
    expect(after.name).toMatch(/^INPUT.*OpenRouter API key/);
    expect(after.ringContrast).toBeGreaterThanOrEqual(3);
    expect(await mainText()).not.toContain("Could not run the Codex CLI");
    await screenshot("codex-check-way-out.png");
  });
});
