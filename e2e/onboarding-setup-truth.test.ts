// The set-up step against a fake GitHub Enterprise over HTTPS, as a new user
// meets its failures: a refused token is said with the field in front of them
// and GitHub's token page as a link, repository entries the form ignored keep
// them on the form until a second "Save and sync", and once on the board a
// failed sync is said under the age of the last success.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FakeGithub } from "../web/github/testing/fake-github";
import { launchWithFakeGithub } from "./harness/app-with-github";
import type { RunningApp } from "./harness/app";
import { elementByText, useByText, waitForHeading } from "./harness/by-text";
import type { HttpsFakeGithub } from "./harness/https-github";
import { waitFor } from "./harness/processes";
import { saveScreenshot } from "./harness/screenshots";

const host = "ghe.kestrova-setup-truth.test";
const token = "ghp_e2eSetupTruthToken0123456789abcdefABC";
const ignoredNote = "Ignored: bad, acme/api/x (write owner/name)";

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

const screenshot = (name: string) => saveScreenshot(app.session, "onboarding-setup", name);
const pathname = () => app.session.execute<string>("return location.pathname;");
const mainText = () => app.session.execute<string>("return document.querySelector('main')?.innerText ?? '';");
const alerts = () =>
  app.session.execute<{ text: string; links: string[] }[]>(
    "return [...document.querySelectorAll('[role=alert]')].map((a) => ({ text: a.textContent.trim(), links: [...a.querySelectorAll('a')].map((l) => l.getAttribute('href')) }));",
  );
const setField = async (label: string, text: string) => {
  const input = await elementByText(app.session, "input", label);
  await input.clear();
  await input.type(text);
};

describe("the set-up step", () => {
  it("says a refused token with the token field in front of the user, and its page as a link", async () => {
    await waitForHeading(app.session, "An AI dashboard for the pull requests you review", "the first slide");
    await useByText(app.session, "button", "Skip intro");
    await waitForHeading(app.session, "Connect the repositories you review", "the setup step");
    await setField("Read-only GitHub token", "ghp_revokedToken0123456789abcdefABCDEFGH");
    await setField("Repositories", "acme/api, bad, acme/api/x");
    await useByText(app.session, "summary", "Advanced");
    await setField("API base URL", github.apiBaseUrl);
    await useByText(app.session, "button", "Save and sync");

    const tokenPage = `https://${host}:${github.port}/settings/personal-access-tokens`;
    const found = await waitFor(async () => {
      const shown = (await alerts()).find((alert) => alert.text.startsWith("GitHub refused"));
      return shown;
    }, "the refused token's sentence");
    expect(found.text).toContain(`Create a new token at ${tokenPage} and paste it into the token field.`);
    expect(found.text).not.toContain("Settings");
    expect(found.links).toEqual([tokenPage]);
    const text = await mainText();
    expect(text).toContain("Token refused");
    expect(text).not.toContain("Token saved");
    expect(await pathname()).toBe("/onboarding");
    await screenshot("refused-token.png");
  });

  it("keeps the user on the form with the Ignored note until a second Save and sync", async () => {
    await setField("Read-only GitHub token", token);
    await useByText(app.session, "button", "Save and sync");
    await waitFor(
      async () =>
        (await mainText()).includes("Correct the ignored entries above, or choose “Save and sync” again to continue.")
          ? true
          : undefined,
      "the held save",
      60_000,
    );
    expect(await mainText()).toContain(ignoredNote);
    expect(await pathname()).toBe("/onboarding");
    expect(await app.run<unknown>("return (await test.dataLayer()).getDesktopOnboardingState();")).not.toHaveProperty(
      "completedAt",
    );
    await screenshot("ignored-held.png");

    await useByText(app.session, "button", "Save and sync");
    await waitFor(async () => ((await pathname()) === "/" ? true : undefined), "the dashboard", 60_000);
    const settings = await app.run<{ repositories: string[] }>(
      "return (await test.dataLayer()).getDesktopGithubSettingsStatus();",
    );
    expect(settings.repositories).toEqual(["acme/api"]);
  });

  it("says a later failed sync under the age of the last success", async () => {
    await waitFor(
      async () => ((await mainText()).includes("Normalize review request payloads") ? true : undefined),
      "the synced card",
      60_000,
    );
    github.fake.inject({}, { kind: "status", status: 401, message: "Bad credentials" }, 1000);
    await (await app.session.findElement("button[aria-label='Sync with GitHub now']")).click();
    await waitFor(
      async () => ((await mainText()).includes("The last sync failed.") ? true : undefined),
      "the failure line",
      60_000,
    );
    expect(await mainText()).toMatch(/Dashboard\s*· last synced (just now|\dm ago)/);
    const line = (await alerts()).find((alert) => alert.text.includes("The last sync failed."));
    expect(line?.links).toContain(`https://${host}:${github.port}/settings/personal-access-tokens`);
    await screenshot("last-synced-failed.png");
    github.fake.clearFaults();
  });

  it("shows the empty board filter's placeholder as a placeholder, with one clear control", async () => {
    await (await app.session.findElement("button[aria-label='Reset board filter']")).click();
    // The engine's own rules for the field's pseudo-elements, as its style sheets hold them.
    const look = await waitFor(
      () =>
        app.session.execute<{ typed: string; placeholder: string[]; cancel: string[] } | undefined>(
          `const input = document.getElementById('github-review-query');
           if (!input || input.value !== '' || !input.matches(':placeholder-shown')) return undefined;
           const rules = [...document.styleSheets].flatMap((sheet) => [...sheet.cssRules]).flatMap((rule) => rule.cssRules ? [rule, ...rule.cssRules] : [rule]);
           const on = (pseudo, property) => rules.filter((rule) => rule.selectorText?.endsWith(pseudo) && (() => { try { return input.matches(rule.selectorText.slice(0, -pseudo.length) || '*'); } catch { return false; } })()).map((rule) => rule.style.getPropertyValue(property)).filter(Boolean);
           return { typed: getComputedStyle(input).fontFamily, placeholder: on('::placeholder', 'font-family'), cancel: on('::-webkit-search-cancel-button', 'display') };`,
        ),
      "the emptied board filter",
    );
    expect(look.typed).toMatch(/mono/i);
    expect(look.placeholder.length).toBeGreaterThan(0);
    expect(look.placeholder.some((family) => /mono/i.test(family))).toBe(false);
    expect(look.cancel).toContain("none");
    await screenshot("empty-filter.png");
    // The typed filter keeps the web view's clear button out too.
    await (await app.session.findElement("#github-review-query")).type("is:open");
    await screenshot("typed-filter.png");
  });
});
