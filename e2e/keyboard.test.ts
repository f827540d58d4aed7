// A keyboard-only pass in the real window against a fake GitHub Enterprise:
// the intro slides, the set-up with a refused token, the board's filter
// controls, the detail dialog and the settings page. After every key the
// focus is on the control that comes next, never on the page itself, on
// screen, with a ring that stands out; the accessibility checker finds
// nothing on each screen. Screenshots go to e2e-artifacts/keyboard/.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FakeGithub } from "../web/github/testing/fake-github";
import { launchWithFakeGithub } from "./harness/app-with-github";
import type { RunningApp } from "./harness/app";
import type { HttpsFakeGithub } from "./harness/https-github";
import { accessibilityViolations, enterKey, focusState, tabKey, tabTo, type FocusState } from "./harness/focus";
import { saveScreenshot } from "./harness/screenshots";
import { waitFor } from "./harness/processes";
import { waitForPageSettled } from "./harness/page-settled";

const host = "ghe.kestrova-keyboard.test";
const token = "ghp_e2eKeyboardToken0123456789abcdefABCD";

let github: HttpsFakeGithub;
let app: RunningApp;

beforeAll(async () => {
  const fake = new FakeGithub({ flavour: "enterprise", token, viewerLogin: "mona" });
  fake.addPullRequest("acme/api", {
    number: 7,
    title: "Teach the parser tabs",
    author: "octo",
    requestedReviewers: ["mona"],
    labels: [{ name: "bug", color: "d73a4a", description: "Something is wrong" }, { name: "parser" }] as never,
    rollupState: "SUCCESS",
  });
  ({ github, app } = await launchWithFakeGithub(host, fake));
  await app.run(
    `localStorage.setItem('lumbrel:experimental-features:v1', JSON.stringify({ pullRequestDetail: true, codeReviewDetail: true, automaticCodeReview: false, boardChat: false }));`,
  );
  await app.session.navigate("kestrova://app/");
  await app.ready();
});

afterAll(async () => {
  await app?.stop();
  await github?.close();
});

const screenshot = (name: string) => saveScreenshot(app.session, "keyboard", name);
const has = (script: string) => async () => ((await app.session.execute<boolean>(script)) ? true : undefined);
const heading = () => app.session.execute<string>("return document.querySelector('main h1')?.textContent ?? '';");

/** Every stop a keyboard user made: on a control, on screen, its ring at least 3:1. */
function expectSeen(stops: FocusState[]) {
  for (const stop of stops) {
    expect(stop, stop.name).toMatchObject({ isBody: false, inViewport: true });
    expect(stop.ringContrast, `the ring of ${stop.name}`).toBeGreaterThanOrEqual(3);
  }
}

/** Presses `keys` and waits until the focus is on an element matching `selector`; answers what it sees. */
async function pressAndExpectFocus(keys: string, selector: string, what: string): Promise<FocusState> {
  if (keys) await app.session.pressKeys(keys);
  await waitFor(has(`return !!document.activeElement?.matches(${JSON.stringify(selector)});`), what, 30_000);
  const state = await focusState(app.session);
  expectSeen([state]);
  return state;
}

/** Marks the first element of `tag` whose text is `text`, so Tab can be aimed at it. */
async function mark(tag: string, text: string, name: string): Promise<string> {
  await waitFor(
    async () =>
      (await app.session.execute<boolean>(
        `const [tag, text, name] = arguments;
         const found = [...document.querySelectorAll(tag)].find((e) => e.textContent.trim() === text);
         if (found) found.setAttribute('data-e2e-target', name);
         return !!found;`,
        [tag, text, name],
      )) || undefined,
    `${tag} "${text}"`,
  );
  return `[data-e2e-target="${name}"]`;
}

async function expectNoViolations(screen: string) {
  const violations = await accessibilityViolations(app.session);
  expect(violations, `the checker on ${screen}`).toEqual([]);
}

/** Replaces the text of the focused field by typing. */
async function retype(text: string) {
  await app.session.execute("document.activeElement.select();");
  await app.session.pressKeys(text);
}

describe("a keyboard-only pass", () => {
  it("leaves the first slide's heading without a ring, and the checker finds nothing there", async () => {
    await waitFor(
      async () => ((await heading()) === "An AI dashboard for the pull requests you review" ? true : undefined),
      "the first slide",
    );
    await waitFor(has("return document.activeElement?.tagName === 'H1';"), "the heading's focus");
    const state = await focusState(app.session);
    expect(state.ringContrast, "no ring on a heading focused by the route").toBe(0);
    await screenshot("slide-heading.png");
    await expectNoViolations("the first slide");
  });

  it("keeps the focus through the slides and hands the set-up's first field the focus", async () => {
    await pressAndExpectFocus(tabKey, "button:not([disabled])", "the slide's forward button");
    expect(await app.session.execute<string>("return document.activeElement.textContent.trim();")).toBe("Next");
    await screenshot("slide-next-focused.png");
    // Shift+Tab reaches Back (outline) once it is enabled; going back to the first slide disables it.
    await pressAndExpectFocus(enterKey, "button", "Next on slide 2");
    const backStops = await tabToPrevious("Back");
    expectSeen(backStops);
    await screenshot("slide-back-focused.png");
    await pressAndExpectFocus(enterKey, "button:not([disabled])", "the forward button after Back on slide 2");
    expect(await heading()).toBe("An AI dashboard for the pull requests you review");
    for (let slide = 1; slide < 5; slide++) await pressAndExpectFocus(enterKey, "button", `forward on slide ${slide}`);
    expect(await app.session.execute<string>("return document.activeElement.textContent.trim();")).toBe("Continue");
    await pressAndExpectFocus(enterKey, 'input[type="password"]', "the token field after Continue");
    await screenshot("setup-token-focused.png");
    await expectNoViolations("the set-up step");
  });

  it("sends a refused token back to the token field, then saves and opens the board", async () => {
    await app.session.pressKeys("ghp_e2eRevokedToken000000000000000000");
    await app.session.pressKeys(tabKey);
    await app.session.pressKeys("acme/api");
    await app.session.pressKeys(tabKey);
    await app.session.pressKeys("mona");
    await pressAndExpectFocus(tabKey, "summary", "Advanced");
    await pressAndExpectFocus(enterKey, "summary", "Advanced, opened");
    await pressAndExpectFocus(tabKey, "details input", "the API base URL");
    await app.session.pressKeys(github.apiBaseUrl);
    await app.session.pressKeys(enterKey);
    await waitFor(has("return !!document.querySelector('main [role=alert]');"), "the refusal", 30_000);
    await pressAndExpectFocus("", 'input[type="password"]', "the token field after the refusal");
    await screenshot("setup-refused-token-focused.png");
    await retype(token);
    await app.session.pressKeys(enterKey);
    await waitFor(async () => ((await heading()) === "Dashboard" ? true : undefined), "the dashboard", 30_000);
    await waitFor(has("return !!document.querySelector('article[data-pull-request-id]');"), "the card", 30_000);
    await expectNoViolations("the dashboard");
  });

  it("skips past the header and the board filter to the board with the first Tab stop", async () => {
    await app.session.execute("document.activeElement?.blur();");
    await pressAndExpectFocus(tabKey, 'a[href="#board"]', "the skip link");
    expect(await app.session.execute<string>("return document.activeElement.textContent.trim();")).toBe(
      "Skip to the board",
    );
    await screenshot("skip-link-focused.png");
    await app.session.pressKeys(enterKey);
    await waitFor(has("return document.activeElement?.id === 'board';"), "the board after the skip link");
    await pressAndExpectFocus(tabKey, "section#board button", "the board's first control");
    await expectNoViolations("the dashboard with the skip link used");
  });

  it("keeps the focus on the board filter through applying and both resets", async () => {
    expectSeen(await tabTo(app.session, "#github-review-query"));
    await retype("is:open author:nobody");
    await app.session.pressKeys(enterKey);
    await waitFor(
      has(
        "return document.querySelector('main').textContent.includes('No open pull requests match your board filter.');",
      ),
      "the empty board",
      30_000,
    );
    await pressAndExpectFocus("", "#github-review-query", "the field after applying");
    expectSeen(await tabTo(app.session, await mark("button", "Reset to review requests", "reset-review-requests")));
    await screenshot("board-reset-focused.png");
    await pressAndExpectFocus(enterKey, "#github-review-query", "the field after Reset to review requests");
    await waitFor(has("return !!document.querySelector('article[data-pull-request-id]');"), "the card again", 30_000);
    expectSeen(await tabTo(app.session, 'button[aria-label="Reset board filter"]'));
    await screenshot("board-filter-reset-focused.png");
    await pressAndExpectFocus(enterKey, "#github-review-query", "the field after Reset board filter");
    await retype("is:open user-review-requested:@me");
    await app.session.pressKeys(enterKey);
    await waitFor(
      has("return !!document.querySelector('article[data-pull-request-id]');"),
      "the card once more",
      30_000,
    );
  });

  it("goes through the detail dialog: notes, tabs and the wrap back to Close, always on screen", async () => {
    // One Tab stop per card, its title; the arrow keys reach the card's other buttons.
    const title = await mark("article button", "Teach the parser tabs", "card-title");
    const stops = await tabTo(app.session, title);
    expectSeen(stops);
    expect(
      stops.some((stop) => stop.name.includes("Expand acme/api #7")),
      "the expand button is no Tab stop",
    ).toBe(false);
    await pressAndExpectFocus("\uE014", 'button[aria-label^="Expand acme/api #7"]', "the expand button by ArrowRight");
    await screenshot("card-expand-by-arrow-focused.png");
    await app.session.pressKeys(enterKey);
    await waitFor(has("return !!document.querySelector('[role=dialog] h1');"), "the dialog", 30_000);
    // Tabbing before the dialog's body is drawn has nothing to stop on but the dialog itself.
    await waitFor(
      has(`return !!document.querySelector('[role=dialog] button[aria-label="Add notes"]');`),
      "the notes button",
      30_000,
    );
    // The dialog's own reads (the pull request, its notes, the AI settings) answer before the walk.
    await waitForPageSettled(app);
    await expectNoViolations("the detail dialog");
    expectSeen(await tabTo(app.session, 'button[aria-label="Add notes"]'));
    await pressAndExpectFocus(enterKey, "textarea", "the notes field");
    await app.session.pressKeys("Check the tab width");
    expectSeen(await tabTo(app.session, await mark("[role=dialog] button", "Save", "save-notes")));
    await pressAndExpectFocus(enterKey, 'button[aria-label="Edit notes"]', "Edit after saving the notes");
    await screenshot("detail-notes-saved-focused.png");
    // Round the dialog: every stop on screen, the wrap landing on Close in view.
    expectSeen(await tabTo(app.session, 'button[aria-label="Close pull request details"]', 80));
    await screenshot("detail-close-focused.png");
    expectSeen(await tabTo(app.session, "#overview-tab"));
    await pressAndExpectFocus("\uE014", "#code-review-tab", "the Code review tab");
    await screenshot("detail-code-review-tab-focused.png");
    await waitFor(has("return !!document.querySelector('#code-review-panel h2');"), "the code-review panel", 30_000);
    expectSeen(await tabTo(app.session, 'button[aria-label="Close pull request details"]', 120));
    await app.session.pressKeys("\uE00C");
    await pressAndExpectFocus("", 'button[aria-label^="Expand acme/api #7"]', "the card's button after Escape");
  });

  it("reaches Settings, a switch and the token's clearing with the focus in place", async () => {
    expectSeen(await tabTo(app.session, 'header a[href="/settings"]', 80));
    await app.session.pressKeys(enterKey);
    await waitFor(async () => ((await heading()) === "Settings" ? true : undefined), "the settings page");
    // Reached with the keyboard, the heading the route focuses shows its ring.
    await pressAndExpectFocus("", "main h1", "the settings heading");
    await screenshot("settings-heading-focused.png");
    await expectNoViolations("the settings page");
    expectSeen(await tabTo(app.session, "button[role=switch]:not([disabled])", 80));
    await screenshot("settings-switch-focused.png");
    expectSeen(await tabTo(app.session, await mark("button", "Clear saved token", "clear-token"), 80));
    await app.session.pressKeys(enterKey);
    await pressAndExpectFocus("", await mark("button", "Clear token", "clear-confirm"), "Clear token");
    await pressAndExpectFocus(enterKey, 'input[type="password"]', "the token field after clearing");
    await screenshot("settings-token-cleared-focused.png");
  });
});

/** Presses Shift+Tab until the focus is on the button reading `text`. */
async function tabToPrevious(text: string): Promise<FocusState[]> {
  const stops: FocusState[] = [];
  for (let press = 0; press < 10; press++) {
    await app.session.pressChord("\uE008", tabKey);
    stops.push(await focusState(app.session));
    if (
      await app.session.execute<boolean>("return document.activeElement?.textContent.trim() === arguments[0];", [text])
    )
      return stops;
  }
  throw new Error(`Shift+Tab never reached ${text}`);
}
