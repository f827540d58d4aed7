// The sync in the real window against a GitHub Enterprise fake over HTTPS
// (HTTP/2, GitHub's cache headers): requests go through the host on kept
// connections, and a forced sync right after a change on GitHub stores the
// change instead of an answer cached by anyone on the way.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FakeGithub } from "../web/github/testing/fake-github";
import { launchApp, makeAppDirs, type RunningApp } from "./harness/app";
import { startHttpsFakeGithub, type HttpsFakeGithub } from "./harness/https-github";

const host = "ghe.kestrova-sync.test";
const token = "ghp_e2eSyncToken0123456789abcdefABCDEF";
const dirs = makeAppDirs();

let github: HttpsFakeGithub;
let app: RunningApp;

beforeAll(async () => {
  const fake = new FakeGithub({ flavour: "enterprise", token, viewerLogin: "mona" });
  for (const repository of ["acme/api", "acme/web"]) {
    for (let i = 0; i < 3; i += 1) fake.addPullRequest(repository, { requestedReviewers: ["mona"] });
  }
  github = await startHttpsFakeGithub(host, { fake, http2: true });
  app = await launchApp({ dirs, env: { KESTROVA_TEST_TLS_CERT: github.certificate.certFile } });
  await app.ready();
  await app.run(
    "await (await test.dataLayer()).saveDesktopGithubSettings({ token: args[0], repositories: 'acme/api, acme/web', apiBaseUrl: args[1] });",
    token,
    github.apiBaseUrl,
  );
});

afterAll(async () => {
  await app?.stop();
  await github?.close();
});

const sync = (force = false) =>
  app.run<{ status: string }>("return (await test.dataLayer()).syncDesktopGithubData({ force: args[0] });", force);

const storedHeads = () =>
  app.run<{ number: number; latest_commit_sha: string; title: string }[]>(
    `const database = await (await test.database()).openDatabase();
     return database.select("select number, latest_commit_sha, title from pull_requests where repository_id = (select id from github_repositories where full_name = 'acme/api') order by number");`,
  );

describe("the sync in the app", () => {
  it("stores every pull request through the host, on one TLS connection", async () => {
    expect(await sync()).toEqual({ status: "synced" });
    expect((await storedHeads()).map((row) => row.number)).toEqual([1, 2, 3]);
    // Listings, facts and the viewer all over one kept connection.
    expect(github.fake.requests.length).toBeGreaterThan(6);
    expect(github.tlsConnections()).toBe(1);
  });

  it("sees a change made on GitHub right before a forced sync", async () => {
    const pull = github.fake.pullRequest("acme/api", 2);
    pull.title = "Pushed again";
    pull.headRefOid = "f".repeat(40);
    pull.updatedAt = new Date().toISOString();
    const before = github.fake.requests.length;

    // Within the five minutes a plain sync is fresh and asks nothing.
    expect(await sync()).toEqual({ status: "already-fresh" });
    expect(github.fake.requests.length).toBe(before);

    expect(await sync(true)).toEqual({ status: "synced" });
    const listed = github.fake.requests.slice(before).filter((r) => r.path === "/repos/acme/api/pulls");
    expect(listed.length).toBeGreaterThan(0);
    expect((await storedHeads()).find((row) => row.number === 2)).toMatchObject({
      title: "Pushed again",
      latest_commit_sha: "f".repeat(40),
    });
  });

  it("keeps the token out of the log and the token's fingerprint unkeyed nowhere", async () => {
    const log = readFileSync(join(dirs.appLocalData, "logs", "kestrova.log"), "utf8");
    expect(log).not.toContain(token);
    const records = await app.run<{ value: string }[]>(
      `const database = await (await test.database()).openDatabase();
       return database.select("select value_json as value from app_settings where key like 'github-sync-last-success%'");`,
    );
    expect(records.length).toBeGreaterThan(0);
    const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", new TextEncoder().encode(token)));
    const unkeyed = [...digest].map((b) => b.toString(16).padStart(2, "0")).join("");
    for (const { value } of records) {
      expect(value).not.toContain(token);
      expect(value).not.toContain(unkeyed);
    }
    expect(readFileSync(join(dirs.appLocalData, "sync-fingerprint-key.txt"), "utf8")).toMatch(/^[0-9a-f]{64}$/);
  });
});
