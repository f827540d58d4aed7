// The shell's plugins from the page in the real window, inside the grant and
// outside it: child processes, the preloaded database, the opener, start at
// login, the log and the paths.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, realpathSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { appBinary, launchApp, type RunningApp } from "./harness/app";
import { openedUrls } from "./harness/desktop";
import { waitFor } from "./harness/processes";

let app: RunningApp;

beforeAll(async () => {
  app = await launchApp();
  await app.ready();
});

afterAll(async () => {
  await app?.stop();
});

const refusedProgram = (name: string) =>
  `Not allowed: process:execute of the program "${name}" is not granted to this page.`;

describe("child processes", () => {
  it("run git in the forms the app sends, with their arguments and exit status", async () => {
    const version = await app.invoke("process:execute", { program: "git", args: ["--version"] });
    expect(version).toMatchObject({ ok: true, value: { code: 0, signal: null, stderr: "" } });
    expect((version.value as { stdout: string }).stdout).toMatch(/^git version \d+\.\d+/);

    // Only mirrors in the app's mirrors folder are ever a git folder.
    const bare = join(app.dirs.appData, "mirrors", "acme__bare.git");
    execFileSync("git", ["init", "-q", "--bare", bare]);
    const test = await app.invoke("process:execute", {
      program: "git",
      args: ["-C", bare, "rev-parse", "--is-bare-repository"],
    });
    expect(test).toMatchObject({ ok: true, value: { code: 0, stdout: "true\n" } });

    const plain = join(app.dirs.appData, "mirrors", "acme__plain.git");
    mkdirSync(plain);
    const failing = await app.invoke("process:execute", {
      program: "git",
      args: ["-C", plain, "rev-parse", "--is-bare-repository"],
    });
    expect(failing).toMatchObject({ ok: true, value: { signal: null } });
    expect((failing.value as { code: number }).code).not.toBe(0);
  });

  it("refuse git settings and subcommands the app never sends, starting nothing", async () => {
    const marker = join(app.dirs.root, "aliased");
    for (const args of [
      ["-c", `alias.x=!touch '${marker}'`, "x"],
      [
        "-c",
        `core.sshCommand=touch '${marker}'`,
        "fetch",
        "--no-tags",
        "origin",
        "+refs/heads/main:refs/remotes/origin/main",
      ],
      ["init", "-q", join(app.dirs.root, "new")],
    ]) {
      const outcome = await app.invoke("process:execute", { program: "git", args });
      expect(outcome, args.join(" ")).toMatchObject({ ok: false, errorType: "string" });
      expect(outcome.error).toMatch(/^Not allowed: process:execute of git with these arguments: /);
    }
    expect(existsSync(marker)).toBe(false);
    expect(existsSync(join(app.dirs.root, "new"))).toBe(false);
  });

  it("refuse every other program without starting anything", async () => {
    const marker = join(app.dirs.root, "ran");
    for (const program of ["sh", "/bin/sh", "/usr/bin/git", "Git", "git ", "./git", "kestrova"]) {
      const outcome = await app.invoke("process:execute", { program, args: ["-c", `touch '${marker}'`] });
      expect(outcome, program).toEqual({ ok: false, error: refusedProgram(program), errorType: "string" });
    }
    expect(existsSync(marker)).toBe(false);
  });

  it("say so when a granted program is not on the search path", async () => {
    // The search path is the host's: a folder the page names is not looked in.
    const task = ["exec", "--skip-git-repo-check", "--sandbox", "read-only", "--json", "-m", "gpt-5.5", "-"];
    const cwd = join(app.dirs.appLocalData, "codex-scratch");
    expect(
      await app.invoke("process:execute", { program: "codex", args: task, cwd, env: { PATH: app.dirs.root } }),
    ).toEqual({
      ok: false,
      error: 'Cannot run codex: no program "codex" was found on the search path (command not found).',
      errorType: "string",
    });
  });
});

describe("the preloaded database", () => {
  it("answers selects and keeps whole numbers and nulls through the page", async () => {
    const db = "sqlite:lumbrel.sqlite";
    const rows = await app.invoke("sql:select", {
      db,
      query: "select $1 as big, $2 as half, $3 as empty, typeof($1) as kind",
      values: [4_294_967_297, 0.5, null],
    });
    expect(rows).toEqual({ ok: true, value: [{ big: 4_294_967_297, half: 0.5, empty: null, kind: "integer" }] });
    expect(existsSync(join(app.dirs.appData, "lumbrel.sqlite"))).toBe(true);
    expect(await app.invoke("sql:select", { db, query: "select 1; select 2" })).toMatchObject({
      ok: false,
      errorType: "string",
    });
  });
});

describe("the opener", () => {
  it("hands web addresses to the default browser and refuses a file address", async () => {
    const url = "https://github.com/acme/api/pull/7?tab=files#diff";
    expect(await app.invoke("opener:open_url", { url })).toEqual({ ok: true, value: null });
    await waitFor(async () => (openedUrls(app.dirs).includes(url) ? true : undefined), "the test browser");

    expect(await app.invoke("opener:open_url", { url: "file:///etc/passwd" })).toEqual({
      ok: false,
      error: 'Not allowed: opener:open_url of a "file:" address is not granted to this page.',
      errorType: "string",
    });
    expect(openedUrls(app.dirs)).toEqual([url]);
  });
});

describe("start at login", () => {
  it("writes and removes the autostart entry in the user's config folder", async () => {
    const entry = join(app.dirs.config, "autostart", "dev.lumbrel.desktop.desktop");
    expect(await app.invoke("autostart:is_enabled")).toEqual({ ok: true, value: false });

    expect(await app.invoke("autostart:enable")).toEqual({ ok: true, value: null });
    expect(await app.invoke("autostart:is_enabled")).toEqual({ ok: true, value: true });
    const text = readFileSync(entry, "utf8");
    expect(text).toMatch(/^\[Desktop Entry\]$/m);
    expect(text.match(/^Exec=(.*)$/m)?.[1]).toBe(realpathSync(appBinary)); // no extra arguments

    expect(await app.invoke("autostart:disable")).toEqual({ ok: true, value: null });
    expect(existsSync(entry)).toBe(false);
    expect(await app.invoke("autostart:is_enabled")).toEqual({ ok: true, value: false });
  });
});

describe("the log and the paths", () => {
  it("write the page's record under its target and resolve the app's folders", async () => {
    expect(await app.invoke("log:write", { level: 5, message: "renderer error: e2e probe" })).toEqual({
      ok: true,
      value: null,
    });
    expect(await app.invoke("log:write", { level: 2, message: "debug e2e probe" })).toEqual({ ok: true, value: null });
    const log = readFileSync(join(app.dirs.appLocalData, "logs", "kestrova.log"), "utf8");
    expect(log).toMatch(/\[webview\]\[ERROR\] renderer error: e2e probe$/m);
    expect(log).not.toContain("debug e2e probe");

    expect(await app.invoke("path:resolve_directory", { directory: "appData" })).toEqual({
      ok: true,
      value: app.dirs.appData,
    });
    expect(await app.invoke("path:resolve_directory", { directory: "appLocalData" })).toEqual({
      ok: true,
      value: app.dirs.appLocalData,
    });
    expect(await app.invoke("path:join", { paths: [app.dirs.appData, "mirrors", "a__b.git"] })).toEqual({
      ok: true,
      value: join(app.dirs.appData, "mirrors", "a__b.git"),
    });
  });
});
