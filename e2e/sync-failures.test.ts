// Failures a new user meets, in the real window against the HTTPS fake GitHub:
// a token GitHub refuses and a server name that does not resolve keep the
// setup step open with their sentence; a board whose token was revoked after a
// good sync says so under its header, on the settings card and in the tray,
// until the next good sync.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FakeGithub } from "../web/github/testing/fake-github";
import { launchWithFakeGithub } from "./harness/app-with-github";
import type { RunningApp } from "./harness/app";
import { elementByText } from "./harness/by-text";
import type { HttpsFakeGithub } from "./harness/https-github";
import { saveScreenshot } from "./harness/screenshots";
import { waitFor } from "./harness/processes";
import type { Element } from "./harness/webdriver";

const host = "ghe.kestrova-failures.test";
const token = "ghp_e2eFailuresToken0123456789abcdefABCD";
// ".invalid" never resolves.
const unresolvable = "https://ghe.kestrova-nowhere.invalid/api/v3";

let github: HttpsFakeGithub;
let app: RunningApp;

beforeAll(async () => {
  const fake = new FakeGithub({ flavour: "enterprise", token, viewerLogin: "mona" });
  fake.addPullRequest("acme/api", { title: "Normalize review request payloads", requestedReviewers: ["mona"] });
  ({ github, app } = await launchWithFakeGithub(host, fake));
});

afterAll(async () => {
  await app?.stop();
  await github?.close();
});

const screenshot = (name: string) => saveScreenshot(app.session, "sync-failures", name);

const byText = (tag: string, text: string): Promise<Element> => elementByText(app.session, tag, text);

/** Replaces a field's text the way a person does: select all, type over it. */
async function retype(label: string, text: string): Promise<void> {
  const field = await byText("input", label);
  await app.session.execute("arguments[0].focus(); arguments[0].select();", [
    { "element-6066-11e4-a52e-4f735466cecf": field.id },
  ]);
  await field.type(text);
}

const pathname = () => app.session.execute<string>("return location.pathname;");
const alertText = () =>
  app.session.execute<string>(
    "return [...document.querySelectorAll('[role=alert]')].map((e) => e.textContent.trim()).join(' | ');",
  );

async function waitForAlert(pattern: RegExp, timeoutMs = 60_000): Promise<string> {
  return waitFor(
    async () => {
      const text = await alertText();
      return pattern.test(text) ? text : undefined;
    },
    `an alert matching ${pattern}`,
    timeoutMs,
  );
}

async function trayStatus(): Promise<string> {
  const outcome = await app.invoke("automation_tray_menu");
  if (!outcome.ok) throw new Error(String(outcome.error));
  const items = outcome.value as { id: string; label: string }[];
  return items.find((item) => item.id === "status")?.label ?? "";
}

const setFakeToken = (value: string) => {
  (github.fake as { token: string }).token = value;
};

describe("the first run's setup step", () => {
  it("stays open with GitHub's refusal of the token, every field as typed", async () => {
    await waitFor(async () => ((await pathname()) === "/onboarding" ? true : undefined), "onboarding");
    await byText("h1", "An AI dashboard for the pull requests you review");
    await (await byText("button", "Skip intro")).click();
    await byText("h1", "Connect the repositories you review");
    await (await byText("input", "Read-only GitHub token")).type("ghp_thisTokenIsNotKnownToGitHub000000000");
    await (await byText("input", "Repositories")).type("acme/api");
    await (await byText("input", "Your GitHub username")).type("mona");
    await (await byText("summary", "Advanced")).click();
    await (await byText("input", "API base URL")).type(github.apiBaseUrl);
    await (await byText("button", "Save and sync")).click();

    const text = await waitForAlert(/GitHub refused the saved token/);
    expect(text).toContain(`GitHub refused the saved token (Bad credentials). Create a new token at https://${host}`);
    expect(text).not.toMatch(/docs\.github\.com|[{}]/);
    expect(await pathname()).toBe("/onboarding");
    expect(await app.session.execute<string>("return document.querySelector('input[type=password]').value;")).toBe(
      "ghp_thisTokenIsNotKnownToGitHub000000000",
    );
    await screenshot("setup-refused-token.png");
  });

  it("stays open when the server's name does not resolve, and names the ignored repository entries", async () => {
    await retype("Read-only GitHub token", token);
    await retype("Repositories", "acme/api, bad, kestrova-org/repo-1/x");
    await retype("API base URL", unresolvable);
    await (await byText("button", "Save and sync")).click();

    await byText("p", "Ignored: bad, kestrova-org/repo-1/x (write owner/name)");
    const text = await waitForAlert(/Could not reach/, 90_000);
    expect(text).toContain("Could not reach ghe.kestrova-nowhere.invalid: the host name does not resolve.");
    expect(await pathname()).toBe("/onboarding");
    await screenshot("setup-unresolvable-host.png");
  });

  it("moves on to the dashboard once the sync succeeds", async () => {
    await retype("Repositories", "acme/api");
    await retype("API base URL", github.apiBaseUrl);
    await (await byText("button", "Save and sync")).click();
    await waitFor(async () => ((await pathname()) === "/" ? true : undefined), "the dashboard", 60_000);
    await waitFor(
      async () =>
        (await app.session.execute<boolean>(
          "return document.body.textContent.includes('Normalize review request payloads');",
        ))
          ? true
          : undefined,
      "the synced card",
      30_000,
    );
    expect(await alertText()).toBe("");
  });
});

describe("a board whose token GitHub stops accepting", () => {
  it("shows the failure under the header, on the settings card and in the tray", async () => {
    setFakeToken("ghp_rotatedOnTheServer000000000000000000");
    await (await app.session.findElement('button[aria-label="Sync with GitHub now"]')).click();

    const line = await waitForAlert(/The last sync failed\. GitHub refused the saved token/);
    expect(line).toContain("Open Settings");
    expect(line).toContain("Sync with GitHub now");
    // The board keeps the cards of the last good sync.
    expect(
      await app.session.execute<boolean>(
        "return document.body.textContent.includes('Normalize review request payloads');",
      ),
    ).toBe(true);
    await waitFor(async () => ((await trayStatus()).startsWith("Sync failed · ") ? true : undefined), "the tray line");
    await screenshot("dashboard-sync-failed.png");

    await (await byText("a", "Open Settings")).click();
    await waitFor(async () => ((await pathname()) === "/settings" ? true : undefined), "the settings page");
    const card = await waitForAlert(/GitHub refused the saved token/);
    expect(card).not.toMatch(/docs\.github\.com|[{}]/);
    await screenshot("settings-sync-failed.png");
  });

  it("clears all three after the next good sync", async () => {
    setFakeToken(token);
    await (await byText("a", "Back to dashboard")).click();
    await waitFor(async () => ((await pathname()) === "/" ? true : undefined), "the dashboard");
    const line = await app.session.findElement('[data-testid="sync-failure-line"] button');
    await line.click();
    await waitFor(
      async () =>
        (await app.session.execute<boolean>("return !document.querySelector('[data-testid=sync-failure-line]');"))
          ? true
          : undefined,
      "the failure line to go",
      30_000,
    );
    await waitFor(async () => ((await trayStatus()).startsWith("Last synced ") ? true : undefined), "the tray line");
    await screenshot("dashboard-recovered.png");

    await (await byText("a", "Settings")).click();
    await waitFor(async () => ((await pathname()) === "/settings" ? true : undefined), "the settings page");
    await byText("span", "Token saved");
    expect(await alertText()).toBe("");
  });
});
