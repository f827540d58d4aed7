// A compromised page and hostile files against the real app: the token must
// never reach a file, and the page's calls stay inside the app's own folders
// and servers whatever paths, names and origins it sends.
import { chmodSync, existsSync, lstatSync, mkdirSync, readdirSync, readFileSync, statSync, symlinkSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FakeGithub } from "../web/github/testing/fake-github";
import { launchApp, makeAppDirs, type RunningApp } from "./harness/app";
import { startHttpsFakeGithub, type HttpsFakeGithub } from "./harness/https-github";

const db = "sqlite:lumbrel.sqlite";
const host = "ghe.kestrova-confinement.test";
const token = "ghp_e2eConfinementToken0123456789abcdefAB";
const sha = "0123456789abcdef0123456789abcdef01234567";

let app: RunningApp;
let github: HttpsFakeGithub;

beforeAll(async () => {
  github = await startHttpsFakeGithub(host, {
    fake: new FakeGithub({ flavour: "enterprise", token, viewerLogin: "mona" }),
  });
  app = await launchApp({ env: { KESTROVA_TEST_TLS_CERT: github.certificate.certFile } });
  await app.ready();
});

afterAll(async () => {
  await app?.stop();
  await github?.close();
});

/** Every regular file under `dir`, links not followed. */
function filesUnder(dir: string): string[] {
  const out: string[] = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) out.push(...filesUnder(path));
    else if (entry.isFile()) out.push(path);
  }
  return out;
}

const file = (name: string, additions: number) => ({ filename: name, status: "modified", additions, deletions: 0 });

describe("the GitHub token", () => {
  it("reaches no file after a sync and three diffs, and a diff right after a push asks GitHub again", async () => {
    for (const number of [1, 2, 3]) {
      github.fake.addPullRequest("acme/api", {
        number,
        title: `Change ${number}`,
        files: [file(`src/${number}.ts`, 1)],
      });
    }
    await app.run(
      "await (await test.dataLayer()).saveDesktopGithubSettings({ token: args[0], repositories: 'acme/api', apiBaseUrl: args[1] });",
      token,
      github.apiBaseUrl,
    );
    const diffs = `const layer = await test.dataLayer();
      const files = [];
      for (const n of args[0]) {
        const diff = await layer.getDesktopPullRequestDiff("github:acme~api:" + n, {});
        files.push(diff.files.map((f) => f.path));
      }
      return files;`;
    expect(await app.run("return (await test.dataLayer()).syncDesktopGithubData({ force: true });")).toEqual({
      status: "synced",
    });
    expect(await app.run(diffs, [1, 2, 3])).toEqual([["src/1.ts"], ["src/2.ts"], ["src/3.ts"]]);

    // GitHub's answers say "private, max-age=60" and vary on the token.
    github.fake.pullRequest("acme/api", 1).files = [file("src/1.ts", 1), file("src/pushed.ts", 4)];
    expect(await app.run(diffs, [1])).toEqual([["src/1.ts", "src/pushed.ts"]]);

    const leaks = filesUnder(app.dirs.root).filter((path) => readFileSync(path).includes(token));
    expect(leaks).toEqual([]);
    // The web view has nowhere to keep network answers.
    const webCache = join(app.dirs.cache, "dev.lumbrel.desktop", "webview", "WebKitCache");
    expect(lstatSync(webCache).isFile() && statSync(webCache).size).toBe(0);
  });
});

describe("child processes", () => {
  const refused = (program: string) => `Not allowed: process:execute of ${program} with these arguments: `;

  it.each([
    [
      "a worktree in the autostart folder",
      () => [
        "-C",
        mirror(),
        "-c",
        "core.symlinks=false",
        "worktree",
        "add",
        "--detach",
        join(app.dirs.config, "autostart", `acme__api__1__${sha}`),
        sha,
      ],
    ],
    [
      "a clone into git's own configuration",
      () => [
        "clone",
        "--bare",
        "--filter=blob:none",
        "--no-tags",
        "https://github.com/acme/api.git",
        join(app.dirs.config, "git"),
      ],
    ],
    [
      "-C at a bare repository inside a checkout",
      () => [
        "-C",
        join(app.dirs.appData, "review-worktrees", `acme__api__1__${sha}`, "inner.git"),
        "rev-parse",
        "--is-bare-repository",
      ],
    ],
    [
      "-C through a link out of the mirrors folder",
      () => ["-C", join(app.dirs.appData, "mirrors", "evil__link.git"), "count-objects", "-v"],
    ],
  ])("refuse %s and create nothing", async (_name, args) => {
    mkdirSync(join(app.dirs.appData, "mirrors"), { recursive: true });
    try {
      symlinkSync(app.dirs.config, join(app.dirs.appData, "mirrors", "evil__link.git"));
    } catch {
      // made by an earlier case
    }
    const outcome = await app.invoke("process:execute", { program: "git", args: args() });
    expect(outcome).toMatchObject({ ok: false, error: expect.stringContaining(refused("git")) });
    expect(existsSync(join(app.dirs.config, "autostart"))).toBe(false);
    expect(existsSync(join(app.dirs.config, "git"))).toBe(false);
  });

  it("refuse Codex a working folder outside the app's", async () => {
    const outcome = await app.invoke("process:execute", {
      program: "codex",
      args: ["exec", "--skip-git-repo-check", "--sandbox", "read-only", "--json", "-m", "gpt-5.5", "-"],
      cwd: app.dirs.home,
    });
    expect(outcome).toMatchObject({
      ok: false,
      error: `${refused("codex")}codex runs only in the app's codex-scratch folder or a review worktree.`,
    });
  });
});

const mirror = () => join(app.dirs.appData, "mirrors", "acme__api.git");

describe("files the page names", () => {
  it("are never a vault snapshot outside the data folder, nor the vault as a database", async () => {
    const keys = join(app.dirs.home, ".ssh", "authorized_keys");
    mkdirSync(join(app.dirs.home, ".ssh"), { recursive: true });
    expect(await app.invoke("vault:initialize", { snapshotPath: keys, password: "a".repeat(64) })).toMatchObject({
      ok: false,
      error:
        "Invalid argument `snapshotPath` for `vault:initialize`: expected a *.stronghold file in the app's data folder",
    });
    expect(readdirSync(join(app.dirs.home, ".ssh"))).toEqual([]);
    const stronghold = join(app.dirs.appData, "github-token.stronghold");
    const before = readFileSync(stronghold);
    expect(await app.invoke("sql:load", { db: "sqlite:github-token.stronghold" })).toMatchObject({
      ok: false,
      error: expect.stringContaining('must be a file name ending in ".sqlite"'),
    });
    expect(readFileSync(stronghold)).toEqual(before);
  });

  it("back up only into the downloads folder itself, not through a link and ..", async () => {
    const downloads = join(app.dirs.home, "Downloads");
    mkdirSync(join(app.dirs.root, "away", "deep"), { recursive: true });
    mkdirSync(downloads, { recursive: true });
    symlinkSync(join(app.dirs.root, "away", "deep"), join(downloads, "link"));
    const target = `${downloads}/link/../kestrova-sqlite-backup-1.sqlite`;
    expect(await app.invoke("sql:execute", { db, query: `vacuum into '${target}'` })).toMatchObject({
      ok: false,
      error: `vacuum into writes only a new kestrova-sqlite-backup-….sqlite file in the downloads folder: ${target} is refused.`,
    });
    expect(readdirSync(join(app.dirs.root, "away"))).toEqual(["deep"]);
  });
});

describe("http:fetch", () => {
  it("reaches the saved GitHub server and refuses a loopback service the settings do not name", async () => {
    const port = new URL(github.apiBaseUrl).port;
    const other = `https://localhost:${port}`;
    const before = github.fake.requestsTo().length;
    expect(
      await app.invoke("http:fetch", {
        url: `${other}/api/v3/user`,
        origin: other,
        headers: { authorization: `token ${token}` },
      }),
    ).toEqual({
      ok: false,
      error: `Not allowed: http:fetch sends requests only to the GitHub server the app's settings name, not to ${other}.`,
      errorType: "string",
    });
    expect(github.fake.requestsTo().length).toBe(before);
    const own = new URL(github.apiBaseUrl).origin;
    const answer = await app.invoke("http:fetch", {
      url: `${github.apiBaseUrl}/user`,
      origin: own,
      headers: { authorization: `token ${token}` },
    });
    expect(answer).toMatchObject({ ok: true, value: { status: 200 } });
  });
});

describe("the app's private files", () => {
  it("are the user's alone: the database, a backup, the log and the web view's folders", async () => {
    mkdirSync(join(app.dirs.home, "Downloads"), { recursive: true });
    const backup = await app.run<{ path: string }>("return (await test.dataLayer()).createDesktopSqliteBackup();");
    const mode = (path: string) => statSync(path).mode & 0o777;
    const files = [
      join(app.dirs.appData, "lumbrel.sqlite"),
      join(app.dirs.appLocalData, "logs", "kestrova.log"),
      backup.path,
    ];
    const folders = [
      app.dirs.appData,
      app.dirs.appLocalData,
      join(app.dirs.appLocalData, "logs"),
      join(app.dirs.appLocalData, "webview"),
      join(app.dirs.cache, "dev.lumbrel.desktop", "webview"),
    ];
    expect(files.map((path) => [path, mode(path)])).toEqual(files.map((path) => [path, 0o600]));
    expect(folders.map((path) => [path, mode(path)])).toEqual(folders.map((path) => [path, 0o700]));
  });
});

describe("a damaged sync fingerprint key", () => {
  it("a dangling link in its place is replaced, and the app lives on", async () => {
    const dirs = makeAppDirs();
    // Left open by an earlier version: closed at the start.
    mkdirSync(dirs.appLocalData, { recursive: true, mode: 0o755 });
    chmodSync(dirs.appLocalData, 0o755);
    const key = join(dirs.appLocalData, "sync-fingerprint-key.txt");
    symlinkSync(join(dirs.root, "nowhere"), key);
    const linked = await launchApp({ dirs });
    try {
      await linked.ready();
      const first = await linked.invoke("fingerprint:hmac", { text: token });
      expect(first).toMatchObject({ ok: true, value: expect.stringMatching(/^[0-9a-f]{64}$/) });
      expect(await linked.invoke("fingerprint:hmac", { text: token })).toEqual(first);
      expect(lstatSync(key).isFile()).toBe(true);
      expect(statSync(key).mode & 0o777).toBe(0o600);
      expect(statSync(dirs.appLocalData).mode & 0o777).toBe(0o700);
    } finally {
      await linked.stop();
    }
  });
});
