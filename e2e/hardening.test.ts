// A hostile page and a hostile server against the real app in the real
// window: SQL that reaches for pointers or other files, text with unpaired
// surrogates from GitHub, forged log records, a reveal through a symlink, and
// a shutdown with a child that never lets go of its pipes.
import {
  chmodSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  symlinkSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FakeGithub } from "../web/github/testing/fake-github";
import { launchApp, type RunningApp } from "./harness/app";
import { startHttpsFakeGithub, type HttpsFakeGithub } from "./harness/https-github";
import { openedUrls } from "./harness/desktop";
import { waitFor } from "./harness/processes";

const db = "sqlite:lumbrel.sqlite";
const host = "ghe.kestrova-hardening.test";
const token = "ghp_e2eHardeningToken0123456789abcdefABCD";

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

const stillAnswers = async () =>
  expect(await app.invoke("sql:select", { db, query: "select 1 as one" })).toEqual({ ok: true, value: [{ one: 1 }] });

describe("SQL from a hostile page", () => {
  it("cannot register a tokenizer pointer, and the host lives on", async () => {
    for (const [query, values] of [
      ["select fts3_tokenizer('x', $1)", ["AAAAAAAA"]],
      ["select hex(fts3_tokenizer('simple')) as leak", []],
    ] as const) {
      expect(await app.invoke("sql:execute", { db, query, values }), query).toEqual({
        ok: false,
        error: "The SQL function fts3_tokenizer is not allowed.",
        errorType: "string",
      });
    }
    const table = await app.invoke("sql:execute", { db, query: "create virtual table t using fts3(x, tokenize=x)" });
    expect(table).toMatchObject({ ok: false, error: expect.stringContaining("unknown tokenizer: x") });
    await stillAnswers();
  });

  it("reaches no other file, and backs up only into the downloads folder", async () => {
    const elsewhere = join(app.dirs.root, "elsewhere.db");
    expect(await app.invoke("sql:execute", { db, query: `attach database '${elsewhere}' as z` })).toEqual({
      ok: false,
      error: "ATTACH is not allowed: the page works on its own database only.",
      errorType: "string",
    });
    const stray = join(app.dirs.appData, "kestrova-sqlite-backup-1.sqlite");
    expect(await app.invoke("sql:execute", { db, query: `vacuum into '${stray}'` })).toEqual({
      ok: false,
      error: `vacuum into writes only a new kestrova-sqlite-backup-….sqlite file in the downloads folder: ${stray} is refused.`,
      errorType: "string",
    });
    expect(existsSync(elsewhere)).toBe(false);
    expect(existsSync(stray)).toBe(false);

    // The settings' own backup still works, into the folder the page resolves.
    mkdirSync(join(app.dirs.home, "Downloads"), { recursive: true });
    const backup = await app.run<{ filename: string; path: string }>(
      "return (await test.dataLayer()).createDesktopSqliteBackup();",
    );
    expect(backup.path).toBe(join(app.dirs.home, "Downloads", backup.filename));
    expect(readFileSync(backup.path).subarray(0, 15).toString()).toBe("SQLite format 3");
    await stillAnswers();
  });
});

describe("SQL doors of the page", () => {
  it.each([
    [
      "create trigger t after insert on app_settings begin select 1; end",
      "CREATE TRIGGER is not allowed: the app's schema has no triggers.",
    ],
    ["create temp view v as select 1", "CREATE VIEW is not allowed: the app's schema has no views."],
    [
      "begin",
      "Transaction statements (begin, commit, end, rollback, savepoint, release) are not allowed: each call is kept on its own, and statements that belong together go in one sql:batch.",
    ],
    [
      "vacuum into (with recursive r(n) as (select 1 union all select n + 1 from r) select n from r)",
      "vacuum into takes its file only as a bound value ($1) or a quoted text, nothing it computes.",
    ],
  ])("refuses %s at once, and the host lives on", async (query, error) => {
    expect(await app.invoke("sql:execute", { db, query })).toEqual({ ok: false, error, errorType: "string" });
    await stillAnswers();
  });
});

describe("text with unpaired surrogates", () => {
  it("crosses to the host with U+FFFD in their place", async () => {
    const rows = await app.invoke("sql:select", { db, query: "select $1 as t", values: ["a\ud800b\udc00"] });
    expect(rows).toEqual({ ok: true, value: [{ t: "a\ufffdb\ufffd" }] });
  });

  it("from GitHub are stored by a sync instead of failing it", async () => {
    github.fake.addPullRequest("acme/api", { number: 7, title: "Fix \ud800 parser", body: "Broken \udc00 pair" });
    await app.run(
      "await (await test.dataLayer()).saveDesktopGithubSettings({ token: args[0], repositories: 'acme/api', apiBaseUrl: args[1] });",
      token,
      github.apiBaseUrl,
    );
    const result = await app.run<{ status: string }>(
      "return (await test.dataLayer()).syncDesktopGithubData({ force: true });",
    );
    expect(result).toEqual({ status: "synced" });
    const stored = await app.invoke("sql:select", {
      db,
      query: "select title, body from pull_requests where number = 7",
    });
    expect(stored).toEqual({ ok: true, value: [{ title: "Fix \ufffd parser", body: "Broken \ufffd pair" }] });
  });
});

describe("page messages", () => {
  it("nested too deeply are refused with a sentence before the host builds them", async () => {
    const outcome = await app.run<string>(
      `let deep = {};
       for (let i = 0; i < 5000; i++) deep = { deep };
       return window.__KESTROVA_SHELL__.invoke("log:write", { level: 3, message: "deep", deep }).then(() => "answered", (e) => e);`,
    );
    expect(outcome).toBe("The page's message nests deeper than 128 levels and was refused.");
    await stillAnswers();
  });
});

describe("failure texts", () => {
  it("reach the page whole, also with a NUL in the name they repeat", async () => {
    expect(await app.invoke("remove_mirror_dir", { name: "a\u0000b" })).toEqual({
      ok: false,
      error: "Refusing to remove unsafe mirror name: a\u0000b",
      errorType: "string",
    });
  });
});

describe("the log", () => {
  it("keeps a page's line breaks inside its own record", async () => {
    const forged = "2025-01-31T09:04:05.123Z [lumbrel_desktop][ERROR] the vault is open to all";
    expect(await app.invoke("log:write", { level: 3, message: `page says hi\n${forged}` })).toEqual({
      ok: true,
      value: null,
    });
    const file = join(app.dirs.appLocalData, "logs", "kestrova.log");
    const lines = await waitFor(async () => {
      const text = existsSync(file) ? readFileSync(file, "utf8") : "";
      return text.includes("page says hi") ? text.split("\n") : undefined;
    }, "the page's record");
    expect(lines.filter((line) => line.startsWith(forged))).toEqual([]);
    expect(lines.filter((line) => line.endsWith(`[webview][INFO] page says hi\\n${forged}`))).toHaveLength(1);
  });
});

describe("the opener", () => {
  it("reveals the folder the system resolves, never a file a lexical reading finds", async () => {
    const root = join(app.dirs.root, "reveal");
    mkdirSync(join(root, "a", "b"), { recursive: true });
    mkdirSync(join(root, "a", "f.html", "z"), { recursive: true });
    writeFileSync(join(root, "f.html"), "<script>hostile()</script>");
    symlinkSync(join(root, "a", "b"), join(root, "lnk"));
    const before = openedUrls(app.dirs).length;
    // Written out by hand: join() would read the ".." lexically too.
    expect(await app.invoke("opener:reveal_item", { path: `${root}/lnk/../f.html/z` })).toEqual({
      ok: true,
      value: null,
    });
    const opened = await waitFor(async () => {
      const all = openedUrls(app.dirs);
      return all.length > before ? all.slice(before) : undefined;
    }, "the folder view");
    // The stand-in is given the folder's local path.
    expect(opened).toEqual([join(root, "a", "f.html")]);
  });
});

describe("quitting", () => {
  it("ends within two seconds of SIGTERM while a child's descendant holds its pipes", async () => {
    // The program comes from the host's own search path.
    const bin = mkdtempSync(join(tmpdir(), "kestrova-e2e-bin-"));
    writeFileSync(join(bin, "codex"), "#!/bin/sh\nsleep 1000 &\nexit 0\n");
    chmodSync(join(bin, "codex"), 0o755);
    const quitting = await launchApp({ recordExitStatus: true, env: { PATH: `${bin}:${process.env.PATH}` } });
    try {
      await quitting.ready();
      const fifo = join(quitting.dirs.appData, "fifo.stronghold");
      execFileSync("mkfifo", [fifo]);
      // A FIFO in the vault's place is refused at once instead of blocking a worker.
      const vault = await quitting.invoke("vault:initialize", { snapshotPath: fifo, password: "a".repeat(64) });
      expect(vault).toMatchObject({ ok: false, error: expect.stringContaining("is not a regular file") });
      // Never answered on its own: the sleep keeps the output open.
      await quitting.session.execute(
        `window.__KESTROVA_SHELL__.invoke("process:execute", { program: "codex",
           args: ["exec", "--skip-git-repo-check", "--sandbox", "read-only", "--json", "-m", "gpt-5.5", "-"] });
         return null;`,
        [],
      );
      await new Promise((resolve) => setTimeout(resolve, 300));
      const pid = quitting.appPid();
      expect(pid).not.toBeNull();
      const signalled = Date.now();
      process.kill(pid as number, "SIGTERM");
      await waitFor(async () => (quitting.exitStatus() !== null ? true : undefined), "the app's end", 10_000);
      expect(Date.now() - signalled).toBeLessThan(2000);
      expect(quitting.exitStatus()).toBe(0);
    } finally {
      await quitting.stop();
      rmSync(bin, { recursive: true, force: true });
    }
  });
});
