// A first run with a one-letter typo of the token's login in the username
// field, against a fake GitHub Enterprise over HTTPS: the set-up names both
// logins and waits for the user's choice (both choices reached by Tab with a
// visible ring, the choice pressed by Space), the board counts "Your move" for the
// token's login meanwhile and says so, and the accessibility checker finds
// nothing on either screen. Screenshots go to e2e-artifacts/onboarding-username/.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FakeGithub } from "../web/github/testing/fake-github";
import { launchWithFakeGithub } from "./harness/app-with-github";
import type { RunningApp } from "./harness/app";
import { elementByText, useByText, waitForHeading } from "./harness/by-text";
import { accessibilityViolations, focusState, tabKey, tabTo, type FocusState } from "./harness/focus";
import type { HttpsFakeGithub } from "./harness/https-github";
import { waitFor } from "./harness/processes";
import { saveScreenshot } from "./harness/screenshots";

const host = "ghe.kestrova-username.test";
const shiftKey = "\uE008";
const spaceKey = "\uE00D";
const token = "ghp_e2eUsernameToken0123456789abcdefABCD";
const mismatch = "GitHub says this token belongs to mona, not mnoa. Until you choose, the board treats mona as you.";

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

const screenshot = (name: string) => saveScreenshot(app.session, "onboarding-username", name);
const pathname = () => app.session.execute<string>("return location.pathname;");
const mainText = () => app.session.execute<string>("return document.querySelector('main')?.innerText ?? '';");
const setField = async (label: string, text: string) => {
  const input = await elementByText(app.session, "input", label);
  await input.clear();
  await input.type(text);
};

describe("a first run with a mistyped username", () => {
  it("names both logins beside the username field and stays on the set-up", async () => {
    await waitForHeading(app.session, "An AI dashboard for the pull requests you review", "the first slide");
    await useByText(app.session, "button", "Skip intro");
    await waitForHeading(app.session, "Connect the repositories you review", "the setup step");
    await setField("Read-only GitHub token", token);
    await setField("Repositories", "acme/api");
    await setField("Your GitHub username", "mnoa");
    await useByText(app.session, "summary", "Advanced");
    await setField("API base URL", github.apiBaseUrl);
    await useByText(app.session, "button", "Save and sync");

    await waitFor(async () => ((await mainText()).includes(mismatch) ? true : undefined), "the mismatch note", 60_000);
    expect(await pathname()).toBe("/onboarding");
    const focus = await focusState(app.session);
    expect(focus.name).toContain("INPUT");
    expect(await accessibilityViolations(app.session)).toEqual([]);
    await screenshot("mismatch-note.png");
  });

  it("reaches both choices by Tab from the username field, each with a visible ring", async () => {
    const seen = (stop: FocusState) => [stop.focusVisible, stop.inViewport, stop.ringContrast >= 3];
    // The focus stands in the username field after the save; the choices come next.
    const toUse = await tabTo(app.session, "[data-testid=username-choice] button:first-child", 3);
    expect(toUse).toHaveLength(1);
    expect(toUse[0]!.name).toContain("Use mona");
    expect(seen(toUse[0]!)).toEqual([true, true, true]);
    const toKeep = await tabTo(app.session, "[data-testid=username-choice] button:nth-child(2)", 1);
    expect(toKeep[0]!.name).toContain("Keep mnoa");
    expect(seen(toKeep[0]!)).toEqual([true, true, true]);
    await screenshot("keep-focused.png");
    await app.session.pressChord(shiftKey, tabKey);
    const back = await focusState(app.session);
    expect(back.name).toContain("Use mona");
    expect(seen(back)).toEqual([true, true, true]);
  });

  it("keeps the typed name only when chosen; using the token's login opens a board whose move is the user's", async () => {
    // Pressed by Space, where the Tab walk left the focus.
    await app.session.pressKeys(spaceKey);
    await waitFor(async () => ((await pathname()) === "/" ? true : undefined), "the dashboard", 60_000);
    await waitFor(
      async () => ((await mainText()).includes("Normalize review request payloads") ? true : undefined),
      "the synced card",
      60_000,
    );
    const text = await mainText();
    expect(text).toMatch(/Your move\s*·?\s*1/);
    expect(text).not.toContain("not the token's login");
    const settings = await app.run<{ viewerLogin?: string; tokenLogin?: string }>(
      "return (await test.dataLayer()).getDesktopGithubSettingsStatus();",
    );
    expect(settings).toMatchObject({ viewerLogin: "mona", tokenLogin: "mona" });
    await screenshot("board-after-choice.png");
  });

  it("says a mistyped username on the dashboard while it stands", async () => {
    await app.run(
      `const layer = await test.dataLayer(); await layer.saveDesktopGithubSettings({ repositories: 'acme/api', viewerLogin: 'mnoa', apiBaseUrl: ${JSON.stringify(github.apiBaseUrl)} });`,
    );
    await app.session.navigate("kestrova://app/");
    await app.ready();
    await waitFor(
      async () => {
        const text = await mainText();
        return text.includes("Your GitHub username in Settings, mnoa") && /Your move\s*·?\s*1/.test(text)
          ? true
          : undefined;
      },
      "the dashboard's line beside the token login's move",
      60_000,
    );
    expect(await accessibilityViolations(app.session)).toEqual([]);
    await screenshot("dashboard-mismatch.png");
  });
});
