// The dashboard in the real window against a fake GitHub Enterprise over
// HTTPS, from a configured store: the synced board with its turns and
// urgencies, the filters and their popovers, the sync button, a changed board
// filter, and the tray's status line and "Your turn" items.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FakeGithub } from "../web/github/testing/fake-github";
import { fakeReview } from "../web/github/testing/fake-github-model";
import { openConfiguredBoard } from "./harness/configured-board";
import { launchWithFakeGithub } from "./harness/app-with-github";
import type { RunningApp } from "./harness/app";
import type { HttpsFakeGithub } from "./harness/https-github";
import { saveScreenshot } from "./harness/screenshots";
import { openedUrls } from "./harness/desktop";
import { waitFor } from "./harness/processes";

const host = "ghe.kestrova-dashboard.test";
const token = "ghp_e2eDashboardToken0123456789abcdefABC";
const hoursAgo = (hours: number) => new Date(Date.now() - hours * 3_600_000).toISOString().replace(/\.\d+Z$/, "Z");

let github: HttpsFakeGithub;
let app: RunningApp;
let fake: FakeGithub;

// Review requested from mona `hours` ago: her move, aging past 24 h, stalled past 72 h.
function requested(repository: string, title: string, hours: number, labels: { name: string; color: string }[] = []) {
  const at = hoursAgo(hours);
  return fake.addPullRequest(repository, {
    title,
    createdAt: at,
    updatedAt: at,
    requestedReviewers: ["mona"],
    reviewRequestEvents: [{ login: "mona", createdAt: at }],
    labels: labels.map((label) => ({ ...label, description: null })),
  });
}

beforeAll(async () => {
  // Its web pages on the standard port, as a real GitHub Enterprise has them.
  fake = new FakeGithub({ flavour: "enterprise", token, viewerLogin: "mona", webOrigin: `https://${host}` });
  requested("acme/api", "Drop the legacy session table", 100, [{ name: "database", color: "0e8a16" }]);
  requested("acme/api", "Rename the config loader", 30, [{ name: "bug", color: "d73a4a" }]);
  requested("acme/api", "Add a retry budget to the uploader", 5);
  requested("acme/api", "Log slow queries", 4, [{ name: "bug", color: "d73a4a" }]);
  requested("acme/api", "Split the billing worker", 3);
  const waiting = fake.addPullRequest("acme/api", {
    title: "Tighten the CSV parser",
    createdAt: hoursAgo(6),
    updatedAt: hoursAgo(2),
  });
  waiting.reviews.push(
    fakeReview({ author: "mona", state: "CHANGES_REQUESTED", submittedAt: hoursAgo(2), commitOid: waiting.headRefOid }),
  );
  requested("acme/web", "Fix the navbar focus order", 1, [{ name: "a11y", color: "fbca04" }]);
  ({ github, app } = await launchWithFakeGithub(host, fake));
  await openConfiguredBoard(app, { token, repositories: "acme/api, acme/web", apiBaseUrl: github.apiBaseUrl });
});

afterAll(async () => {
  await app?.stop();
  await github?.close();
});

const screenshot = (name: string) => saveScreenshot(app.session, "dashboard", name);

const cards = () =>
  app.session.execute<string[]>(
    "return [...document.querySelectorAll('article[data-pull-request-id]')].map((card) => card.querySelector('h2').textContent);",
  );
const texts = (selector: string) =>
  app.session.execute<string[]>(
    "return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim());",
    [selector],
  );
const syncLabel = () =>
  app.session.execute<string>("return document.querySelector('[data-testid=sync-label]')?.textContent ?? '';");

/** Clicks the first element matching the selector whose text or accessible name is `name`. */
async function click(selector: string, name: string): Promise<void> {
  const marker = `e2e-${Math.random().toString(36).slice(2)}`;
  await waitFor(
    () =>
      app.session.execute<boolean | undefined>(
        `const [selector, name, marker] = arguments;
         const found = [...document.querySelectorAll(selector)].find((e) => e.textContent.trim() === name || e.getAttribute('aria-label') === name);
         if (!found || found.disabled) return undefined;
         found.setAttribute('data-e2e', marker);
         return true;`,
        [selector, name, marker],
      ),
    `${selector} "${name}"`,
  );
  await (await app.session.findElement(`[data-e2e="${marker}"]`)).click();
}

async function waitForCards(expected: string[], what: string): Promise<void> {
  await waitFor(
    async () => (JSON.stringify(await cards()) === JSON.stringify(expected) ? true : undefined),
    what,
    30_000,
  );
}

interface MenuItem {
  id: string;
  label: string;
  separator: boolean;
}

async function trayMenu(): Promise<MenuItem[]> {
  const outcome = await app.invoke("automation_tray_menu");
  if (!outcome.ok) throw new Error(String(outcome.error));
  return outcome.value as MenuItem[];
}

const newestFirst = [
  "Fix the navbar focus order",
  "Tighten the CSV parser",
  "Split the billing worker",
  "Log slow queries",
  "Add a retry budget to the uploader",
  "Rename the config loader",
  "Drop the legacy session table",
];

describe("the dashboard", () => {
  it("shows the synced board newest first with the counts of each turn and urgency", async () => {
    await waitForCards(newestFirst, "the synced board");
    expect(await texts("[aria-label='Dashboard filter'] button[aria-pressed]")).toEqual([
      "All · 7",
      "Your move · 6",
      "Waiting on author · 1",
      "Stalled · 1",
    ]);
    await waitFor(async () => ((await syncLabel()).startsWith("· synced") ? true : undefined), "the sync label");
    expect(await texts("main h1")).toEqual(["Dashboard"]);
    expect(await app.session.execute<string>("return document.querySelector('main').innerText;")).toContain(
      "AI summaries are off. Turn them on in Settings for written briefs.",
    );
    await screenshot("board.png");

    await click("button", "Waiting on author · 1");
    await waitForCards(["Tighten the CSV parser"], "the waiting card");
    await click("button", "Stalled · 1");
    await waitForCards(["Drop the legacy session table"], "the stalled card");
    await click("button", "All · 7");
    await waitForCards(newestFirst, "every card again");
  });

  // Painted in software, a blurred shadow on a panel as wide as the board is
  // drawn again with every change of the cards below it: a filter click then
  // took four times as long to show.
  it("draws the full-width panels above the cards with shadows that have no blur", async () => {
    await waitForCards(newestFirst, "the synced board");
    const panels = await app.session.execute<{ width: number; blurs: number[] }[]>(
      `const main = document.querySelector('main');
       const wide = main.clientWidth * 0.6;
       const list = document.querySelector('[role=feed]');
       const shadows = (text) => text === 'none' ? [] : text.split(/,(?![^(]*\\))/).map((one) => {
         const lengths = one.replace(/[a-z]+\\([^)]*\\)/g, '').match(/-?[\\d.]+px/g) ?? [];
         return parseFloat(lengths[2] ?? '0');
       });
       return [...main.querySelectorAll('*')]
         .filter((element) => element.getBoundingClientRect().width >= wide && !list?.contains(element))
         .filter((element) => getComputedStyle(element).boxShadow !== 'none')
         .map((element) => ({ width: Math.round(element.getBoundingClientRect().width), blurs: shadows(getComputedStyle(element).boxShadow) }));`,
    );
    // The header, the board filter form and the filter bar.
    expect(panels.length).toBeGreaterThanOrEqual(3);
    for (const panel of panels)
      expect(
        panel.blurs.every((blur) => blur === 0),
        JSON.stringify(panel),
      ).toBe(true);
  });

  it("filters by label through its popover, and shows the recipes", async () => {
    await click("button", "Filter by label");
    await waitFor(
      async () => ((await texts("[role=dialog] h2")).includes("Filter by label") ? true : undefined),
      "the label popover",
    );
    expect(await texts("[role=dialog] li button")).toEqual(["bug2", "a11y1", "database1"]);
    await screenshot("label-filter.png");
    await click("[role=dialog] li button", "bug2");
    await waitForCards(["Log slow queries", "Rename the config loader"], "the bug cards");
    await app.session.execute(
      "document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));",
    );
    await waitFor(async () => ((await texts("[role=dialog]")).length === 0 ? true : undefined), "the popover to close");
    expect(await app.session.execute<string>("return document.activeElement.getAttribute('aria-label');")).toBe(
      "Filter by label, 1 selected: bug",
    );
    await screenshot("label-selected.png");
    await click("button", "Clear label filters");
    await waitForCards(newestFirst, "every card again");

    await click("button", "Board filter help");
    await waitFor(
      async () => ((await texts("[role=dialog] h2")).includes("Board filter recipes") ? true : undefined),
      "the recipes",
    );
    await screenshot("recipes.png");
    await click("[role=dialog] button", "is:open involves:@meOpen pull requests that involve you");
    expect(await app.session.execute<string>("return document.getElementById('github-review-query').value;")).toBe(
      "is:open involves:@me",
    );
    expect(
      await app.session.execute<string | null>("return localStorage.getItem('lumbrel:github-review-query:v1');"),
    ).toBeNull();
  });

  it("keeps the tray's status line and its five 'Your turn' items current, and opens one in the browser", async () => {
    const expectedTitles = [
      // Unanswered requests all; the stalled one, then the aging one, then the newest updates.
      "acme/api #1: Drop the legacy session table",
      "acme/api #2: Rename the config loader",
      "acme/web #1: Fix the navbar focus order",
      "acme/api #5: Split the billing worker",
      "acme/api #4: Log slow queries",
    ];
    await waitFor(async () => {
      const items = (await trayMenu()).filter((item) => item.id.startsWith("review-pr-")).map((item) => item.label);
      if (JSON.stringify(items) !== JSON.stringify(expectedTitles)) throw new Error(JSON.stringify(items));
      return true;
    }, "the five tray items");
    const status = (await trayMenu()).find((item) => item.id === "status")?.label ?? "";
    expect(status).toMatch(/^Last synced \d{1,2}:\d\d/);

    const outcome = await app.invoke("automation_activate_tray_menu_item", { id: "review-pr-0" });
    expect(outcome.ok).toBe(true);
    await waitFor(async () => (openedUrls(app.dirs).length > 0 ? true : undefined), "the stand-in browser");
    expect(openedUrls(app.dirs)).toEqual([`https://${host}/acme/api/pull/1`]);
  });

  it("syncs on 'Sync with GitHub now' and shows what it brought", async () => {
    requested("acme/web", "Add a skip link", 0.5);
    const before = github.fake.requests.length;
    await click("button", "Sync with GitHub now");
    await waitForCards(["Add a skip link", ...newestFirst], "the new pull request");
    expect(github.fake.requests.length).toBeGreaterThan(before);
    await waitFor(async () => ((await syncLabel()) === "· synced just now" ? true : undefined), "the fresh sync label");
  });

  it("syncs a changed board filter before it shows that filter's board", async () => {
    // The field still holds the recipe: reset empties it.
    await click("button", "Reset board filter");
    const field = await app.session.findElement("#github-review-query");
    await field.type("is:open repo:acme/web");
    await click("button", "Apply");
    await waitForCards(["Add a skip link", "Fix the navbar focus order"], "the acme/web board");
    expect(
      await app.session.execute<string | null>("return localStorage.getItem('lumbrel:github-review-query:v1');"),
    ).toBe("is:open repo:acme/web");
    const asked = (request: (typeof github.fake.requests)[number]) =>
      decodeURIComponent(request.url) + JSON.stringify(request.variables ?? {});
    expect(github.fake.requests.some((request) => asked(request).includes("repo:acme/web"))).toBe(true);
    await screenshot("filtered.png");

    // A repository GitHub does not know: the form names it, in words, and the board stays.
    await click("button", "Reset board filter");
    await field.type("is:open repo:acme/nothing-here");
    await click("button", "Apply");
    const refused = await waitFor(
      async () => {
        const found = (await texts("main form p, main form [role=alert], main form span")).find((line) =>
          line.startsWith("GitHub cannot search"),
        );
        return found;
      },
      "the filter's failure",
      60_000,
    );
    expect(refused).toBe(
      "GitHub cannot search the repository acme/nothing-here: it does not exist or the token cannot read it. Check the names in Settings and in the board filter.",
    );
    // The filter in effect stays the one before (the reset's empty one).
    expect(
      await app.session.execute<string | null>("return localStorage.getItem('lumbrel:github-review-query:v1');"),
    ).toBe("");
    await screenshot("filter-unknown-repository.png");

    await click("button", "Reset board filter");
    await field.type("is:open repo:acme/web author:nobody-here");
    await click("button", "Apply");
    await waitFor(
      async () =>
        (await texts("main p")).includes("No open pull requests match your board filter.") ? true : undefined,
      "the empty state",
      30_000,
    );
    await screenshot("empty.png");
    await click("button", "Reset to review requests");
    await waitFor(
      async () =>
        (await app.session.execute<string>("return document.getElementById('github-review-query').value;")) ===
        "is:open user-review-requested:@me"
          ? true
          : undefined,
      "the reset filter",
    );
  });

  it("shows a failed board read with its sentence and Retry, which brings the board back", async () => {
    // The board of the review requests, which the empty state's reset asked for.
    const requestedBoard = ["Add a skip link", ...newestFirst.filter((title) => title !== "Tighten the CSV parser")];
    await waitForCards(requestedBoard, "the review-request board");
    // The board's table out of the way: the inbox read fails as a broken store would.
    const database = "const db = await (await test.database()).openDatabase();";
    await app.run(`${database} await db.execute('alter table pull_requests rename to pull_requests_away');`);
    try {
      await app.session.navigate("kestrova://app/");
      await app.ready();
      await waitFor(
        async () => ((await texts("main [role=alert] button")).includes("Retry") ? true : undefined),
        "the failed board with Retry",
        20_000,
      );
      expect(await cards()).toEqual([]);
      await screenshot("failed.png");
    } finally {
      await app.run(`${database} await db.execute('alter table pull_requests_away rename to pull_requests');`);
    }
    await click("main [role=alert] button", "Retry");
    await waitForCards(requestedBoard, "the board after Retry");
  });
  it("gives the focus back to 'Sync with GitHub now' and to 'Apply' used by keyboard", async () => {
    // Notes each time the control is disabled: a sync that ran is what dropped the focus before.
    const watchDisabled = (selector: string) =>
      app.session.execute(
        `const button = document.querySelector(arguments[0]);
         window.__disabledSeen = false;
         new MutationObserver(() => { if (button.disabled) window.__disabledSeen = true; }).observe(button, { attributes: true });`,
        [selector],
      );
    const settled = (selector: string) =>
      waitFor(
        () =>
          app.session.execute<boolean | undefined>(
            "const b = document.querySelector(arguments[0]); return (window.__disabledSeen && b && !b.disabled) || undefined;",
            [selector],
          ),
        `${selector} to run and come back`,
        30_000,
      );
    const focused = () =>
      app.session.execute<string>(
        "const e = document.activeElement; return e ? (e.getAttribute('aria-label') ?? e.textContent.trim()) : '';",
      );

    const sync = "button[aria-label='Sync with GitHub now']";
    await watchDisabled(sync);
    await (await app.session.findElement(sync)).type("\uE007");
    await settled(sync);
    await waitFor(async () => ((await syncLabel()) === "· synced just now" ? true : undefined), "the sync's end");
    await waitFor(
      async () => ((await focused()) === "Sync with GitHub now" ? true : undefined),
      "the focus back on the sync button",
      5_000,
    );

    await click("button", "Reset board filter");
    await (await app.session.findElement("#github-review-query")).type("is:open repo:acme/api");
    const apply = "form[aria-label='Board filter'] button[type=submit]";
    await watchDisabled(apply);
    await (await app.session.findElement(apply)).type("\uE007");
    await settled(apply);
    await waitFor(async () => ((await focused()) === "Apply" ? true : undefined), "the focus back on Apply", 5_000);
    await screenshot("apply-focus.png");
  });
});
