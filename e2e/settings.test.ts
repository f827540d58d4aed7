// The GitHub settings and the token from the page in the real window: the
// token goes into the encrypted vault file, survives a reload and a restart,
// reaches a GitHub Enterprise fake over HTTPS, and clearing it leaves the
// repositories but no token.
import { existsSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FakeGithub } from "../web/github/testing/fake-github";
import { launchApp, makeAppDirs, type RunningApp } from "./harness/app";
import { startHttpsFakeGithub, type HttpsFakeGithub } from "./harness/https-github";

const host = "ghe.kestrova-e2e.test";
const token = "ghp_e2eVaultToken0123456789abcdefABCDEF";
const dirs = makeAppDirs();

let github: HttpsFakeGithub;
let app: RunningApp;

async function start(): Promise<RunningApp> {
  const running = await launchApp({ dirs, env: { KESTROVA_TEST_TLS_CERT: github.certificate.certFile } });
  await running.ready();
  return running;
}

beforeAll(async () => {
  github = await startHttpsFakeGithub(host, {
    fake: new FakeGithub({ flavour: "enterprise", token, viewerLogin: "mona" }),
  });
  app = await start();
});

afterAll(async () => {
  await app?.stop();
  await github?.close();
});

interface Status {
  repositories: string[];
  apiBaseUrl?: string;
  tokenConfigured: boolean;
  storage: string;
}

const status = () => app.run<Status>("return (await test.dataLayer()).getDesktopGithubSettingsStatus();");

// Reads the credentials as the sync will and asks GitHub whose token it is.
const viewerOfTheStoredToken = () =>
  app.run<{ login: string; sameToken: boolean }>(
    `const database = await (await test.database()).openDatabase();
     const credentials = await (await test.vault()).loadGithubCredentials(database);
     const source = (await test.github()).createPullRequestSource({
       token: credentials.token, repositories: credentials.repositories, apiBaseUrl: credentials.apiBaseUrl });
     return { login: await source.getViewerLogin(), sameToken: credentials.token === args[0] };`,
    token,
  );

async function reload(): Promise<void> {
  await app.session.navigate("kestrova://app/");
  await app.ready();
}

function bytesOf(file: string): Buffer {
  return existsSync(file) ? readFileSync(file) : Buffer.alloc(0);
}

describe("the GitHub settings", () => {
  it("keep the token in the encrypted vault across a reload and a restart", async () => {
    expect(await status()).toEqual({ repositories: [], tokenConfigured: false, storage: "stronghold" });

    const saved = await app.run<Status>(
      "return (await test.dataLayer()).saveDesktopGithubSettings({ token: args[0], repositories: 'acme/api, not a repo, acme/web', apiBaseUrl: args[1] });",
      `  ${token}  `,
      `${github.apiBaseUrl}/`,
    );
    const expected = {
      repositories: ["acme/api", "acme/web"],
      apiBaseUrl: github.apiBaseUrl,
      tokenConfigured: true,
      storage: "stronghold",
    };
    expect(saved).toEqual(expected);

    // The vault's files: the snapshot holds no readable token, the password is the owner's alone.
    const snapshot = bytesOf(join(dirs.appData, "github-token.stronghold"));
    expect(snapshot.length).toBeGreaterThan(0);
    expect(snapshot.includes(token)).toBe(false);
    const passwordFile = join(dirs.appLocalData, "stronghold-unlock-secret.txt");
    expect(statSync(passwordFile).mode & 0o777).toBe(0o600);
    expect(readFileSync(passwordFile, "utf8").trim()).toMatch(/^[0-9a-f]{64}$/);
    expect(statSync(join(dirs.appLocalData, "stronghold-salt.txt")).size).toBe(32);
    // Nor anywhere else the app writes.
    for (const file of ["lumbrel.sqlite", "lumbrel.sqlite-wal"])
      expect(bytesOf(join(dirs.appData, file)).includes(token), file).toBe(false);
    expect(bytesOf(join(dirs.appLocalData, "logs", "kestrova.log")).includes(token)).toBe(false);

    await reload();
    expect(await status()).toEqual(expected);
    expect(await viewerOfTheStoredToken()).toEqual({ login: "mona", sameToken: true });
    // The page's own sync scheduler may ask too; every ask carried the stored token.
    const asked = github.fake.requests.filter((r) => r.path === "/user");
    expect(asked.length).toBeGreaterThan(0);
    expect(new Set(asked.map((r) => r.status))).toEqual(new Set([200]));

    // A new process reads the token back from the file on disk.
    await app.stop({ keepDirs: true });
    app = await start();
    expect(await status()).toEqual(expected);
    expect(await viewerOfTheStoredToken()).toEqual({ login: "mona", sameToken: true });
  });

  it("clearing the token keeps the repositories and leaves no token in the vault", async () => {
    const cleared = await app.run<Status>("return (await test.dataLayer()).clearDesktopGithubToken();");
    expect(cleared).toEqual({
      repositories: ["acme/api", "acme/web"],
      apiBaseUrl: github.apiBaseUrl,
      tokenConfigured: false,
      storage: "stronghold",
    });

    await reload();
    expect((await status()).tokenConfigured).toBe(false);
    const left = await app.run<string | null>(
      "const database = await (await test.database()).openDatabase(); return (await (await test.vault()).readGithubToken(database)) ?? null;",
    );
    expect(left).toBeNull();
    // Saving without a token now fails with the settings' own sentence.
    await expect(
      app.run("return (await test.dataLayer()).saveDesktopGithubSettings({ repositories: 'acme/api' });"),
    ).rejects.toThrow("A GitHub token is required.");
  });
});
