// GitHub outages after a good first sync, in the real window against the HTTPS
// fake GitHub: facts that could not be fetched are said to be stale, a rate
// limit that resets far ahead ends the sync with the reset's time instead of
// a spinner, and an app stopped mid-sync leaves no run "running" behind.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FakeGithub } from "../web/github/testing/fake-github";
import { launchApp, type RunningApp } from "./harness/app";
import { openConfiguredBoard, waitForFirstSync } from "./harness/configured-board";
import { startHttpsFakeGithub, type HttpsFakeGithub } from "./harness/https-github";
import { waitFor } from "./harness/processes";
import { saveScreenshot } from "./harness/screenshots";

const host = "ghe.kestrova-outages.test";
const token = "ghp_e2eOutagesToken0123456789abcdefABCDEF";
const listingPath = /^\/repos\/[^/]+\/[^/]+\/pulls$/;
// A facts query that keeps failing is retried after 1, 4 and 9 s, for each pull request.
const outageTimeoutMs = 300_000;

let github: HttpsFakeGithub;
let app: RunningApp;

function seed(fake: FakeGithub): void {
  fake.addPullRequest("acme/api", { title: "Normalize review request payloads", requestedReviewers: ["mona"] });
  fake.addPullRequest("acme/api", { title: "Cache the token digest", requestedReviewers: ["mona"] });
}

async function start(existing?: RunningApp): Promise<RunningApp> {
  const started = await launchApp({
    ...(existing ? { dirs: existing.dirs } : {}),
    recordExitStatus: true,
    env: { KESTROVA_TEST_TLS_CERT: github.certificate.certFile },
  });
  await started.ready();
  return started;
}

beforeAll(async () => {
  const fake = new FakeGithub({ flavour: "enterprise", token, viewerLogin: "mona" });
  seed(fake);
  github = await startHttpsFakeGithub(host, { fake });
  app = await start();
  await openConfiguredBoard(app, { token, repositories: "acme/api", apiBaseUrl: github.apiBaseUrl });
  await waitForFirstSync(app, 90_000);
});

afterAll(async () => {
  await app?.stop();
  await github?.close();
});

const screenshot = (name: string) => saveScreenshot(app.session, "sync-outages", name);
const pathname = () => app.session.execute<string>("return location.pathname;");

const query = <T>(sql: string) =>
  app.run<T[]>(`const database = await (await test.database()).openDatabase(); return database.select(args[0]);`, sql);

async function trayStatus(): Promise<string> {
  const outcome = await app.invoke("automation_tray_menu");
  if (!outcome.ok) throw new Error(String(outcome.error));
  const items = outcome.value as { id: string; label: string }[];
  return items.find((item) => item.id === "status")?.label ?? "";
}

const textOf = (selector: string) =>
  app.session.execute<string>(
    "return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim()).join(' | ');",
    [selector],
  );

async function waitForText(selector: string, expected: string, timeoutMs = 120_000): Promise<string> {
  return waitFor(
    async () => {
      const text = await textOf(selector);
      return text.includes(expected) ? text : undefined;
    },
    `${selector} saying "${expected}"`,
    timeoutMs,
  );
}

const syncButton = 'button[aria-label="Sync with GitHub now"]';
const syncButtonUsable = async () =>
  (await app.session.execute<boolean>("return document.querySelector(arguments[0])?.disabled === false;", [syncButton]))
    ? true
    : undefined;

/** Until nothing matches `selector`: the line it names has gone after a good sync. */
async function waitForGone(selector: string, what: string): Promise<void> {
  await waitFor(async () => ((await textOf(selector)) === "" ? true : undefined), what, 90_000);
}

async function syncNow(): Promise<void> {
  await waitFor(syncButtonUsable, "a usable sync button", 60_000);
  await (await app.session.findElement(syncButton)).click();
}

/** The dashboard, the settings card and the tray all say `sentence`. */
async function expectEverywhere(sentence: string, shot: string): Promise<void> {
  await waitForText("main", sentence);
  await waitFor(async () => ((await trayStatus()).includes(sentence) ? true : undefined), "the tray line", 30_000);
  await screenshot(`${shot}-dashboard.png`);
  await app.session.navigate("kestrova://app/settings");
  await waitFor(async () => ((await pathname()) === "/settings" ? true : undefined), "the settings page");
  await waitForText("[role=alert]", sentence, 30_000);
  await screenshot(`${shot}-settings.png`);
  await app.session.navigate("kestrova://app/");
  await waitFor(async () => ((await pathname()) === "/" ? true : undefined), "the dashboard");
}

function pulls() {
  const repository = github.fake.repository("acme/api");
  if (!repository) throw new Error("the fake has no acme/api");
  return repository.pullRequests;
}

/** Until the store holds what the fake holds; the last difference is in the failure. */
async function waitForStoreToMatch(what: string, timeoutMs: number): Promise<void> {
  let last = "";
  await waitFor(
    async () => {
      const stored = JSON.stringify(await storedDecisions());
      last = `stored ${stored}, GitHub ${JSON.stringify(fakeDecisions())}`;
      return stored === JSON.stringify(fakeDecisions()) ? true : undefined;
    },
    what,
    timeoutMs,
  ).catch((error: unknown) => {
    throw new Error(`${String(error)} (${last})`);
  });
}

const storedDecisions = () =>
  query<{ number: number; title: string; review_decision: string | null }>(
    "select number, title, review_decision from pull_requests order by number",
  ).then((rows) =>
    rows.map(({ number, title, review_decision }) => ({
      number,
      title,
      review_decision: review_decision?.toLowerCase() ?? null,
    })),
  );
const fakeDecisions = () =>
  pulls().map(({ number, title, reviewDecision }) => ({
    number,
    title,
    review_decision: reviewDecision?.toLowerCase() ?? null,
  }));

describe("facts GitHub could not give", () => {
  it.each([
    ["every GraphQL answer a 502", { kind: "status", status: 502 } as const, "GitHub's server failed (HTTP 502)"],
    [
      "GraphQL's HTTP 200 answer of a used-up budget",
      { kind: "graphql-rate-limit" } as const,
      "GitHub's rate limit is used up for now",
    ],
  ])(
    "%s: stale cards are said to be stale until the next good sync",
    async (_name, fault, reason) => {
      // Both change on GitHub: the listing brings the new titles, the facts query their approvals.
      const runsBefore = (await query<{ n: number }>("select count(*) as n from sync_runs"))[0]?.n ?? 0;
      for (const pull of pulls()) {
        pull.title = `${pull.title.replace(/ \(v\d+\)$/, "")} (v${runsBefore})`;
        pull.reviewDecision = pull.reviewDecision === "APPROVED" ? "CHANGES_REQUESTED" : "APPROVED";
        pull.updatedAt = new Date().toISOString();
      }
      github.fake.inject({ path: "/graphql" }, fault, 100_000);
      await syncNow();
      const sentence = `Synced, but 2 pull requests could not be refreshed: ${reason}; the next sync tries again.`;
      await waitForText("[data-testid=sync-partial-line]", sentence, 150_000);
      // The header does not call them fresh.
      await waitForText("body", "except 2 pull requests", 30_000);
      const [run] = await query<{ status: string; error: string | null }>(
        "select status, error from sync_runs order by started_at desc, rowid desc limit 1",
      );
      expect(run).toEqual({ status: "succeeded", error: sentence });
      expect((await storedDecisions()).map((row) => row.review_decision)).not.toEqual(
        fakeDecisions().map((row) => row.review_decision),
      );
      await expectEverywhere(sentence, fault.kind);

      github.fake.clearFaults();
      await syncNow();
      await waitForGone("[data-testid=sync-partial-line]", "the stale line to go");
      await waitForStoreToMatch("the store to hold GitHub's facts", 30_000);
      expect(await trayStatus()).toMatch(/^Last synced /);
    },
    outageTimeoutMs,
  );
});

describe("answers that name their cause", () => {
  it(
    "every answer an HTTP 502: the header says GitHub's server failed while it waits, not that GitHub did not answer",
    async () => {
      github.fake.inject({ path: listingPath }, { kind: "status", status: 502 }, 100_000);
      await syncNow();
      const header = await waitForText("body", "GitHub's server failed (HTTP 502); trying again in", 60_000);
      expect(header).not.toContain("GitHub did not answer");
      await screenshot("server-error-retry-header.png");
      await waitForText("[data-testid=sync-failure-line]", "GitHub's server failed (HTTP 502)", 90_000);
      github.fake.clearFaults();
      await syncNow();
      await waitForGone("[data-testid=sync-failure-line]", "the failure line to go");
    },
    outageTimeoutMs,
  );

  it(
    "an HTTP 422 of the facts query names that request, not the board filter",
    async () => {
      for (const pull of pulls()) pull.updatedAt = new Date().toISOString();
      github.fake.inject({ path: "/graphql" }, { kind: "status", status: 422, message: "Validation Failed" }, 100_000);
      await syncNow();
      const said = await waitForText(
        "body",
        "GitHub refused the request for the pull requests' details (HTTP 422: Validation Failed)",
        120_000,
      );
      expect(said).not.toContain("GitHub refused the board filter");
      await screenshot("facts-422.png");
      github.fake.clearFaults();
      await syncNow();
      await waitForGone("[data-testid=sync-partial-line]", "the stale line to go");
      await waitForGone("[data-testid=sync-failure-line]", "the failure line to go");
    },
    outageTimeoutMs,
  );
});

describe("a primary rate limit that resets in an hour", () => {
  it(
    "ends the sync with the reset's local time, keeps the button usable, and a sync after the reset succeeds",
    async () => {
      const resetAtMs = (Math.floor(Date.now() / 1000) + 3600) * 1000;
      github.fake.inject({ path: listingPath }, { kind: "primary-rate-limit", resetInSeconds: 3600 }, 100_000);
      github.fake.inject({ path: "/graphql" }, { kind: "graphql-rate-limit", resetInSeconds: 3600 }, 100_000);
      const asked = Date.now();
      await syncNow();
      const time = await app.session.execute<string>(
        "return new Date(arguments[0]).toLocaleTimeString(undefined, { hour: 'numeric', minute: '2-digit' });",
        [resetAtMs],
      );
      const sentence = `GitHub's rate limit is used up until ${time}; Kestrova syncs again after that.`;
      await waitForText("[data-testid=sync-failure-line]", sentence, 75_000);
      expect(Date.now() - asked).toBeLessThan(75_000);
      await expectEverywhere(sentence, "rate-limit");

      // Asked again by hand while the limit lasts: the same sentence at once, the button usable again.
      const before = github.fake.requests.length;
      await syncNow();
      await waitFor(
        async () => (github.fake.requests.length > before ? true : undefined),
        "the sync to ask GitHub",
        30_000,
      );
      // The fake dates each answer's reset from that answer, so on a slow machine
      // the second one may name the next minute.
      const later = await app.session.execute<string>(
        "return new Date(arguments[0]).toLocaleTimeString(undefined, { hour: 'numeric', minute: '2-digit' });",
        [(Math.floor(Date.now() / 1000) + 3600) * 1000],
      );
      const laterSentence = `GitHub's rate limit is used up until ${later}; Kestrova syncs again after that.`;
      await waitFor(
        async () => {
          const text = await textOf("[data-testid=sync-failure-line]");
          return text.includes(sentence) || text.includes(laterSentence) ? text : undefined;
        },
        "the same rate-limit sentence",
        30_000,
      );
      await waitFor(syncButtonUsable, "a usable sync button", 30_000);

      // GitHub's reset: the next sync runs as usual, without a restart.
      github.fake.clearFaults();
      await syncNow();
      await waitForGone("[data-testid=sync-failure-line]", "the failure line to go");
      await waitFor(async () => ((await trayStatus()).startsWith("Last synced ") ? true : undefined), "the tray line");
      await screenshot("rate-limit-lifted.png");
    },
    outageTimeoutMs,
  );
});

describe("an app stopped mid-sync", () => {
  it.each(["SIGKILL", "SIGTERM"] as const)(
    "%s: no run stays running, and the next sync brings the store to what GitHub holds",
    async (signal) => {
      // The facts of the changed pull requests are on their way when the app stops.
      for (const pull of pulls()) {
        pull.reviewDecision = pull.reviewDecision === "APPROVED" ? "CHANGES_REQUESTED" : "APPROVED";
        pull.updatedAt = new Date().toISOString();
      }
      github.fake.inject({ path: "/graphql" }, { kind: "delay", ms: 60_000 }, 100);
      const before = github.fake.requestsTo({ path: "/graphql" }).length;
      await syncNow();
      await waitFor(
        async () => (github.fake.requestsTo({ path: "/graphql" }).length > before ? true : undefined),
        "a facts query in flight",
        60_000,
      );
      expect(await query<{ status: string }>("select status from sync_runs where status = 'running'")).toHaveLength(1);
      const pid = app.appPid();
      expect(pid).not.toBeNull();
      process.kill(pid as number, signal);
      const alive = () => {
        try {
          process.kill(pid as number, 0);
          return true;
        } catch {
          return false;
        }
      };
      await waitFor(async () => (alive() ? undefined : true), "the app's end", 20_000);
      await app.stop({ keepDirs: true });
      github.fake.clearFaults();

      app = await start(app);
      // The run before the stop was minutes ago: the next sync is the user's.
      await syncNow();
      await waitForStoreToMatch("the store to hold GitHub's facts after the start's sync", 120_000);
      await waitFor(
        async () =>
          (await query<{ n: number }>("select count(*) as n from sync_runs where status = 'running'"))[0]?.n === 0
            ? true
            : undefined,
        "no run left running",
        60_000,
      );
      const interrupted = await query<{ error: string }>("select error from sync_runs where status = 'failed'");
      expect(interrupted.map((row) => row.error)).toContain("Interrupted: Kestrova stopped before the sync finished.");
    },
    outageTimeoutMs,
  );
});
