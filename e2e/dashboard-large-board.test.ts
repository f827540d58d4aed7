// A large board in the real window, synced from a fake GitHub Enterprise that
// serves its pages on its own port: every card the turn filters count is met
// by scrolling (beyond the AI input's 30), Tab walks the cards in order, a jump
// reaches a card far down, the GitHub links
// and the tray's items open that server's pages with the port, and past the
// read's 250 rows the board says so without losing an open pull request.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FakeGithub } from "../web/github/testing/fake-github";
import { fakeReview } from "../web/github/testing/fake-github-model";
import { openConfiguredBoard } from "./harness/configured-board";
import { launchWithFakeGithub } from "./harness/app-with-github";
import type { RunningApp } from "./harness/app";
import { openedUrls } from "./harness/desktop";
import type { HttpsFakeGithub } from "./harness/https-github";
import { waitFor } from "./harness/processes";
import { saveScreenshot } from "./harness/screenshots";

const host = "ghe.kestrova-large-board.test";
const token = "ghp_e2eLargeBoardToken0123456789abcdefAB";
const hoursAgo = (hours: number) => new Date(Date.now() - hours * 3_600_000).toISOString().replace(/\.\d+Z$/, "Z");
const limitNote = "Showing the 250 most recently updated pull requests; narrow the board filter to see the rest.";

let github: HttpsFakeGithub;
let app: RunningApp;
let fake: FakeGithub;

/** A review requested from mona `hours` ago: her move, stalled past 72 h. */
function requested(index: number, hours: number, repository = "acme/api") {
  const at = hoursAgo(hours);
  return fake.addPullRequest(repository, {
    title: `Requested change ${index}`,
    createdAt: at,
    updatedAt: at,
    requestedReviewers: ["mona"],
    reviewRequestEvents: [{ login: "mona", createdAt: at }],
  });
}

beforeAll(async () => {
  // No fixed web origin: the pages live on the server's own (random, non-default) port.
  fake = new FakeGithub({ flavour: "enterprise", token, viewerLogin: "mona" });
  // 38 on mona, 8 waiting on their authors (she asked for changes), 25 she only watches;
  // the waiting ones rank after every one of hers in the AI input, beyond its 30.
  for (let index = 0; index < 38; index += 1) requested(index, 1 + index * 3);
  for (let index = 0; index < 8; index += 1) {
    const pull = fake.addPullRequest("acme/api", {
      title: `Waiting change ${index}`,
      createdAt: hoursAgo(200),
      updatedAt: hoursAgo(2 + index * 10),
    });
    pull.reviews.push(
      fakeReview({
        author: "mona",
        state: "CHANGES_REQUESTED",
        submittedAt: hoursAgo(2 + index * 10),
        commitOid: pull.headRefOid,
      }),
    );
  }
  for (let index = 0; index < 25; index += 1) {
    fake.addPullRequest("acme/api", {
      title: `Watched change ${index}`,
      createdAt: hoursAgo(300),
      updatedAt: hoursAgo(5 + index * 7),
    });
  }
  // Filled later: the listing reads at most 200 open pull requests of one repository.
  fake.addRepository("acme/web");
  ({ github, app } = await launchWithFakeGithub(host, fake));
  await openConfiguredBoard(app, { token, repositories: "acme/api, acme/web", apiBaseUrl: github.apiBaseUrl });
});

afterAll(async () => {
  await app?.stop();
  await github?.close();
});

const screenshot = (name: string) => saveScreenshot(app.session, "dashboard-large", name);

/** The list's length as its cards tell assistive technology (each carries it). */
const setSize = () =>
  app.session.execute<number>(
    "return Number(document.querySelector('article[data-pull-request-id]')?.getAttribute('aria-setsize') ?? 0);",
  );

/**
 * The cards met by scrolling the board from top to bottom (only those near the
 * screen are drawn): how many distinct ones, and whether their places in the
 * list are exactly 1 to that number.
 */
const cardsByScrolling = () =>
  app.run<{ cards: number; placesComplete: boolean }>(
    `const main = document.querySelector('main');
     const frames = (n) => new Promise((resolve) => { const next = () => (n-- > 0 ? requestAnimationFrame(next) : resolve()); next(); });
     // Drawn once the cards cover the visible band (the list draws those near the screen a frame or more after
     // a scroll, later on a loaded machine), with ten seconds at most a step.
     const drawn = async () => {
       const until = performance.now() + 10000;
       for (;;) {
         await frames(1);
         const band = main.getBoundingClientRect();
         const cards = [...document.querySelectorAll('article[data-pull-request-id]')];
         const rects = cards.map((card) => card.getBoundingClientRect());
         const top = Math.min(...rects.map((rect) => rect.top));
         const bottom = Math.max(...rects.map((rect) => rect.bottom));
         const end = main.scrollTop + main.clientHeight >= main.scrollHeight - 1;
         // At the end of the list the band may reach past the last card: it is the last card that must be drawn.
         const last = cards.some((card) => card.getAttribute('aria-posinset') === card.getAttribute('aria-setsize'));
         const listTop = document.querySelector('[role=feed]')?.getBoundingClientRect().top ?? band.top;
         if ((rects.length > 0 && top <= Math.max(band.top, listTop) + 1 && (end ? last : bottom >= band.bottom - 1)) || performance.now() > until) return;
       }
     };
     const places = new Map();
     const start = main.scrollTop;
     main.scrollTop = 0;
     await drawn();
     for (;;) {
       for (const card of document.querySelectorAll('article[data-pull-request-id]')) places.set(card.dataset.pullRequestId, Number(card.getAttribute('aria-posinset')));
       if (main.scrollTop + main.clientHeight >= main.scrollHeight - 1) break;
       main.scrollTop += Math.floor(main.clientHeight * 0.9);
       await drawn();
     }
     main.scrollTop = start;
     await frames(2);
     const sorted = [...places.values()].sort((a, b) => a - b);
     return { cards: places.size, placesComplete: sorted.every((place, index) => place === index + 1) };`,
  );
const cardCount = async () => {
  const { cards, placesComplete } = await cardsByScrolling();
  if (!placesComplete) throw new Error(`the ${cards} cards met do not hold the places 1 to ${cards}`);
  return cards;
};
const filterButtons = () =>
  app.session.execute<string[]>(
    "return [...document.querySelectorAll(\"[aria-label='Dashboard filter'] button[aria-pressed]\")].map((b) => b.textContent.trim());",
  );
const mainText = () => app.session.execute<string>("return document.querySelector('main').innerText;");

/** Clicks the first element matching the selector whose text or accessible name is `name`. */
async function click(selector: string, name: string | RegExp): Promise<void> {
  const marker = `e2e-${Math.random().toString(36).slice(2)}`;
  const pattern = typeof name === "string" ? `^${name.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$` : name.source;
  await waitFor(
    () =>
      app.session.execute<boolean | undefined>(
        `const [selector, pattern, marker] = arguments;
         const wanted = new RegExp(pattern);
         const found = [...document.querySelectorAll(selector)].find((e) => wanted.test(e.textContent.trim()) || wanted.test(e.getAttribute('aria-label') ?? ''));
         if (!found || found.disabled) return undefined;
         found.setAttribute('data-e2e', marker);
         return true;`,
        [selector, pattern, marker],
      ),
    `${selector} "${String(name)}"`,
  );
  await (await app.session.findElement(`[data-e2e="${marker}"]`)).click();
}

async function waitForCount(label: string, count: number, timeoutMs = 60_000): Promise<void> {
  await waitFor(
    async () => {
      const shown = await filterButtons();
      if (!shown.includes(`${label} · ${count}`)) throw new Error(shown.join(", "));
      return true;
    },
    `"${label} · ${count}"`,
    timeoutMs,
  );
}

/** Each turn filter's count, and the number of cards it shows. */
async function countsAndCards(): Promise<{ label: string; count: number; cards: number }[]> {
  const shown: { label: string; count: number; cards: number }[] = [];
  for (const text of await filterButtons()) {
    const [label, count] = text.split(" · ") as [string, string];
    await click("[aria-label='Dashboard filter'] button", text);
    await waitFor(
      async () => ((await setSize()) === Number(count) ? true : undefined),
      `${count} cards under "${label}"`,
      10_000,
    ).catch(() => undefined);
    shown.push({ label, count: Number(count), cards: await cardCount() });
  }
  await click("[aria-label='Dashboard filter'] button", /^All · /);
  return shown;
}

interface MenuItem {
  id: string;
  label: string;
}

async function trayMenu(): Promise<MenuItem[]> {
  const outcome = await app.invoke("automation_tray_menu");
  if (!outcome.ok) throw new Error(String(outcome.error));
  return outcome.value as MenuItem[];
}

describe("a board of 71 open pull requests without a board filter", () => {
  it("shows under each turn filter as many cards as it counts", async () => {
    await waitForCount("All", 71);
    const shown = await countsAndCards();
    expect(shown.map((entry) => entry.label)).toEqual(["All", "Your move", "Waiting on author", "Stalled"]);
    expect(shown.find((entry) => entry.label === "Waiting on author")!.count).toBe(8);
    expect(shown.map((entry) => entry.cards)).toEqual(shown.map((entry) => entry.count));
    expect(await mainText()).not.toContain(limitNote);
    await screenshot("board-71.png");
  });

  it("moves the focus with Tab through the cards in their order, past those drawn at first", async () => {
    await waitForCount("All", 71);
    const drawnAtFirst = await app.run<number>(
      `document.querySelector('main').scrollTop = 0;
       await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
       document.querySelector('article[aria-posinset="1"] a').focus();
       return document.querySelectorAll('article[data-pull-request-id]').length;`,
    );
    const places: number[] = [];
    for (let press = 0; press < drawnAtFirst + 10; press += 1) {
      await app.run("document.activeElement.setAttribute('data-e2e', 'tabbing');");
      const focused = await app.session.findElement("[data-e2e='tabbing']");
      await app.run("document.activeElement.removeAttribute('data-e2e');");
      await focused.type("\uE004");
      places.push(
        await app.run<number>(
          "return Number(document.activeElement?.closest('article[data-pull-request-id]')?.getAttribute('aria-posinset') ?? 0);",
        ),
      );
    }
    expect(places).toEqual(Array.from({ length: drawnAtFirst + 10 }, (_, index) => index + 2));
    const box = await app.run<{ top: number; bottom: number; height: number }>(
      "const box = document.activeElement.getBoundingClientRect(); return { top: box.top, bottom: box.bottom, height: window.innerHeight };",
    );
    expect(box.top).toBeGreaterThanOrEqual(48);
    expect(box.bottom).toBeLessThanOrEqual(box.height);
    await screenshot("tabbed-far.png");
  });

  it("jumps from the agenda to a card far beyond the first 30 and brings it into view", async () => {
    await waitForCount("All", 71);
    // The oldest waiting pull request: the last card under "All", outside the AI input.
    const target = fake.repository("acme/api")!.pullRequests.find((pull) => pull.title === "Waiting change 7")!;
    const id = `github:acme~api:${target.number}`;
    // A stored AI dashboard, as a generation would have left it, whose agenda names that pull request.
    await app.run(
      `const db = await (await test.database()).openDatabase();
       const [id] = args;
       const content = { startHere: { headline: 'One thing first.', entries: [{ pullRequestId: id, kind: 'nudge_author', why: 'Quiet for days.' }] }, whatMoved: { entries: [] } };
       await db.execute("insert or replace into ai_summaries (pull_request_id, kind, cache_key, model, content_json, generated_at) values ('queue', 'ai-dashboard', 'seeded', 'gpt-test', $1, $2)", [JSON.stringify(content), new Date().toISOString()]);
       for (const { id } of await db.select("select id from pull_requests")) {
         await db.execute("insert or replace into ai_dashboard_cards (pull_request_id, fingerprint, model, user_card_json, machine_summary, generated_at) values ($1, 'seeded', 'gpt-test', $2, '', $3)", [id, JSON.stringify({ summary: 'Seeded card.', sinceYouLooked: '-', nextAction: '-' }), new Date().toISOString()]);
       }
       await (await test.dataLayer()).saveDesktopAiSettings({ provider: 'codex', enabled: true });`,
      id,
    );
    await app.session.navigate("kestrova://app/");
    await app.ready();
    await waitFor(async () => ((await mainText()).includes("One thing first.") ? true : undefined), "the agenda");
    await click("[aria-label='Dashboard filter'] button", /^Your move · /);
    await click("section button", /Waiting change 7/);
    const placement = async () =>
      app.session.execute<{ top: number; bottom: number; height: number; highlighted: boolean } | undefined>(
        `const card = [...document.querySelectorAll('article[data-pull-request-id]')].find((c) => c.dataset.pullRequestId === arguments[0]);
         if (!card) return undefined;
         const box = card.getBoundingClientRect();
         return { top: box.top, bottom: box.bottom, height: window.innerHeight, highlighted: card.hasAttribute('data-highlighted') };`,
        [id],
      );
    await waitFor(
      async () => {
        const box = await placement();
        return box && box.highlighted && box.top >= 48 && box.bottom <= box.height ? true : undefined;
      },
      "the far card in view and highlighted",
      10_000,
    );
    expect((await filterButtons()).find((text) => text.startsWith("All"))).toBe("All · 71");
    await screenshot("jumped-far.png");
  });

  it("starts a route at its top with the focus on its heading", async () => {
    const place = () =>
      app.session.execute<{ scrollTop: number; focused: string }>(
        "const e = document.activeElement; return { scrollTop: document.querySelector('main').scrollTop, focused: e && e.tagName === 'H1' ? e.textContent.trim() : (e?.tagName ?? '') };",
      );
    // The jump left the board scrolled far down.
    expect((await place()).scrollTop).toBeGreaterThan(500);
    await click("header a", "Settings");
    await waitFor(async () => ((await place()).focused === "Settings" ? true : undefined), "the settings heading");
    await click("header a", "Kestrova home");
    await waitFor(async () => ((await place()).focused === "Dashboard" ? true : undefined), "the dashboard heading");
    expect((await place()).scrollTop).toBe(0);
    await screenshot("home-heading.png");
  });

  it("keeps the cards on screen in place while scrolling up through cards not drawn before", async () => {
    // The board was drawn afresh on coming home: from its end upwards every card is new, and the
    // AI cards are taller than the others, so the room counted for them is wrong until they are drawn.
    await waitForCount("All", 71);
    const moves = await app.run<number[]>(
      `const main = document.querySelector('main');
       const frames = (n) => new Promise((resolve) => { const next = () => (n-- > 0 ? requestAnimationFrame(next) : resolve()); next(); });
       main.scrollTop = main.scrollHeight;
       await frames(6);
       const moves = [];
       for (let step = 0; step < 8; step += 1) {
         const viewTop = main.getBoundingClientRect().top;
         const card = [...document.querySelectorAll('article[data-pull-request-id]')].find((c) => c.getBoundingClientRect().top >= viewTop);
         const before = card.getBoundingClientRect().top;
         main.scrollTop -= 300;
         await frames(6);
         moves.push(Math.round(card.getBoundingClientRect().top - before));
       }
       main.scrollTop = 0;
       await frames(4);
       return moves;`,
    );
    // Card heights are fractional, scroll offsets whole pixels.
    for (const move of moves) expect(Math.abs(move - 300)).toBeLessThanOrEqual(2);
  });

  it("opens a card's 'Open on GitHub' on the Enterprise server's own port", async () => {
    const before = openedUrls(app.dirs).length;
    const target = fake.repository("acme/api")!.pullRequests.find((pull) => pull.title === "Requested change 0")!;
    await click("a", `Open acme/api #${target.number} on GitHub`);
    await waitFor(async () => (openedUrls(app.dirs).length > before ? true : undefined), "the stand-in browser");
    expect(openedUrls(app.dirs).slice(before)).toEqual([
      `https://${host}:${github.port}/acme/api/pull/${target.number}`,
    ]);
    expect(github.port).not.toBe(443);
  });

  it("lists the 'Your turn' items in the tray and opens one on that port", async () => {
    let items: MenuItem[] = [];
    await waitFor(async () => {
      items = (await trayMenu()).filter((item) => item.id.startsWith("review-pr-"));
      return items.length === 5 ? true : undefined;
    }, "five tray items");
    const before = openedUrls(app.dirs).length;
    const outcome = await app.invoke("automation_activate_tray_menu_item", { id: "review-pr-0" });
    expect(outcome.ok).toBe(true);
    await waitFor(async () => (openedUrls(app.dirs).length > before ? true : undefined), "the stand-in browser");
    const [opened] = openedUrls(app.dirs).slice(before);
    expect(opened).toMatch(new RegExp(`^https://${host.replace(/\./g, "\\.")}:${github.port}/acme/api/pull/\\d+$`));
    expect(items[0]!.label).toContain(opened!.split("/").pop()!);
  });
});

describe("a board past the read's 250 rows", () => {
  it("says so in one line, and closed pull requests never push open ones out", async () => {
    for (let index = 38; index < 38 + 189; index += 1) requested(index, 0.5 + index * 0.01, "acme/web");
    await click("button", "Sync with GitHub now");
    await waitForCount("All", 250, 180_000).catch(async (error: unknown) => {
      throw new Error(`${String(error)}; ${await mainText()}`.slice(0, 1500));
    });
    expect(await mainText()).toContain(limitNote);

    // 40 of them closed since, each updated after every open one.
    await app.run(
      `const db = await (await test.database()).openDatabase();
       const rows = await db.select("select id from pull_requests where state = 'open' order by github_updated_at desc limit 40");
       for (const [index, row] of rows.entries()) {
         await db.execute("update pull_requests set state = 'closed', github_updated_at = $1 where id = $2", [new Date(Date.now() + 60000 + index * 1000).toISOString(), row.id]);
       }`,
    );
    await app.session.navigate("kestrova://app/");
    await app.ready();
    // 260 stored, 220 of them open: every open one is on the board.
    await waitForCount("All", 220);
    await waitFor(async () => ((await setSize()) === 220 ? true : undefined), "220 in the list");
    expect(await cardCount()).toBe(220);
    expect(await mainText()).toContain(limitNote);
    await screenshot("limited.png");
  }, 400_000);
});
