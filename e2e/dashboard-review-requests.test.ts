// A reviewer with many open review requests, set up as a new user is: the
// default board filter runs as a GitHub search, and every request has a card,
// the oldest (stalled) ones included.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FakeGithub } from "../web/github/testing/fake-github";
import { launchWithFakeGithub } from "./harness/app-with-github";
import type { RunningApp } from "./harness/app";
import { saveOnboardingSetup } from "./harness/by-text";
import type { HttpsFakeGithub } from "./harness/https-github";
import { waitFor } from "./harness/processes";
import { saveScreenshot } from "./harness/screenshots";
import { accessibilityViolations } from "./harness/focus";

const host = "ghe.kestrova-review-requests.test";
const token = "ghp_e2eReviewRequestsToken0123456789abcdAB";
const hoursAgo = (hours: number) => new Date(Date.now() - hours * 3_600_000).toISOString().replace(/\.\d+Z$/, "Z");
const requests = 44;
// Request i was made 1 + 4i hours ago: past 72 hours (overdue) from the 19th on.
const ageOf = (index: number) => 1 + index * 4;
const stalled = Array.from({ length: requests }, (_, index) => index).filter((index) => ageOf(index) > 72).length;

let github: HttpsFakeGithub;
let app: RunningApp;

beforeAll(async () => {
  const fake = new FakeGithub({ flavour: "enterprise", token, viewerLogin: "mona" });
  for (let index = 0; index < requests; index += 1) {
    const at = hoursAgo(ageOf(index));
    fake.addPullRequest(index % 2 === 0 ? "acme/api" : "acme/web", {
      title: `Review request ${index}`,
      createdAt: at,
      updatedAt: at,
      requestedReviewers: ["mona"],
      reviewRequestEvents: [{ login: "mona", createdAt: at }],
    });
  }
  // Not asked of her: outside the default filter.
  fake.addPullRequest("acme/api", { title: "Someone else's change", updatedAt: hoursAgo(0.5) });
  ({ github, app } = await launchWithFakeGithub(host, fake));
});

afterAll(async () => {
  await app?.stop();
  await github?.close();
});

const screenshot = (name: string) => saveScreenshot(app.session, "dashboard-review-requests", name);

const filterButtons = () =>
  app.session.execute<string[]>(
    "return [...document.querySelectorAll(\"[aria-label='Dashboard filter'] button[aria-pressed]\")].map((b) => b.textContent.trim());",
  );

/** The list's length as its cards tell assistive technology, and the text of its last card, scrolled to. */
const listEndOnce = () =>
  app.run<{ size: number; last: string }>(
    `const main = document.querySelector('main');
     main.scrollTop = main.scrollHeight;
     await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
     const cards = [...document.querySelectorAll('article[data-pull-request-id]')];
     const size = Number(cards[0]?.getAttribute('aria-setsize') ?? 0);
     const last = cards.find((card) => Number(card.getAttribute('aria-posinset')) === size);
     return { size, last: last?.innerText ?? '' };`,
  );
// A long list draws the cards scrolled to on a later frame, later still on a busy machine.
const listEnd = () =>
  waitFor(async () => {
    const end = await listEndOnce();
    return end.last ? end : undefined;
  }, "the list's last card drawn");

describe("a reviewer with 44 open review requests under the default board filter", () => {
  it("has a card for every one, the stalled oldest ones included", async () => {
    await saveOnboardingSetup(app.session, {
      token,
      repositories: "acme/api, acme/web",
      apiBaseUrl: github.apiBaseUrl,
    });
    await waitFor(
      async () => ((await filterButtons()).includes(`All · ${requests}`) ? true : undefined),
      `"All · ${requests}"`,
      120_000,
    ).catch(async (error: unknown) => {
      throw new Error(`${String(error)}; ${(await filterButtons()).join(", ")}`);
    });
    expect(await app.run<string | null>("return localStorage.getItem('lumbrel:github-review-query:v1');")).toBe(
      "is:open user-review-requested:@me",
    );
    expect(await filterButtons()).toContain(`Stalled · ${stalled}`);
    // Every request is in the list, the oldest last; nothing says some were left out.
    const all = await listEnd();
    expect(all.size).toBe(requests);
    expect(all.last).toContain(`Review request ${requests - 1}`);
    const text = await app.session.execute<string>("return document.querySelector('main').innerText;");
    expect(text).not.toMatch(/Showing the \d+ most recently updated/);
    expect(text).not.toContain("Someone else's change");
    // The search asked in pages of 100.
    const searches = github.fake.requestsTo({ path: "/search/issues" });
    expect(searches.map((request) => request.query.get("per_page"))).toContain("100");

    await (await app.session.findElement("[aria-label='Dashboard filter'] button[id='stalled']")).click();
    await waitFor(async () => ((await listEnd()).size === stalled ? true : undefined), `${stalled} stalled cards`);
    expect((await listEnd()).last).toContain(`Review request ${requests - 1}`);
    // With AI off, every stalled card says so in words, as Attention timing in Settings promises.
    const words = await app.session.execute<{ cards: number; said: number }>(
      `const cards = [...document.querySelectorAll('article[data-pull-request-id]')];
       return { cards: cards.length, said: cards.filter((card) => /stalled [0-9]+d · on you/.test(card.innerText)).length };`,
    );
    expect(words.cards).toBeGreaterThan(0);
    expect(words.said).toBe(words.cards);
    expect(await accessibilityViolations(app.session), "the checker on the stalled cards").toEqual([]);
    await screenshot("stalled-oldest.png");
    await app.run("document.querySelector('main').scrollTop = 0;");
    await (await app.session.findElement("[aria-label='Dashboard filter'] button[id='all']")).click();
    await screenshot("all-44.png");
  }, 300_000);
});
