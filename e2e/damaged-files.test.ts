// A returning user's damaged or unusable database at start, in the real window
// through the host's SQL plugin: the sentence they see, the way out taken in
// the window, and nothing that was readable lost (the old file kept aside).
import Database from "better-sqlite3";
import { createHash } from "node:crypto";
import { execFileSync } from "node:child_process";
import {
  chmodSync,
  chownSync,
  readdirSync,
  readFileSync,
  rmSync,
  symlinkSync,
  truncateSync,
  writeFileSync,
} from "node:fs";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { appBinary, launchApp, makeAppDirs, type AppDirs, type RunningApp } from "./harness/app";
import { useByText } from "./harness/by-text";
import { waitFor } from "./harness/processes";
import { saveScreenshot } from "./harness/screenshots";

const token = "ghp_damagedFilesE2eToken0000000000000000";
let app: RunningApp | undefined;

afterEach(async () => {
  await app?.stop();
  app = undefined;
});

const databaseFile = (dirs: AppDirs) => join(dirs.appData, "lumbrel.sqlite");
const sha256 = (file: string) => createHash("sha256").update(readFileSync(file)).digest("hex");

/** A returning user's folders: token and repositories saved, onboarding done, the app ended. */
async function returningUser(): Promise<AppDirs> {
  const dirs = makeAppDirs();
  const first = await launchApp({ dirs });
  await first.ready();
  await first.run(
    `const layer = await test.dataLayer();
     await layer.saveDesktopGithubSettings({ token: args[0], repositories: "acme/api" });
     await layer.saveDesktopOnboardingState({ version: 1, completedAt: new Date().toISOString() });`,
    token,
  );
  await first.stop({ keepDirs: true });
  return dirs;
}

async function textOfPage(running: RunningApp): Promise<string> {
  return running.session.execute<string>("return document.querySelector('main')?.innerText ?? '';");
}

async function waitForText(running: RunningApp, part: string, what: string): Promise<string> {
  return waitFor(async () => {
    const text = await textOfPage(running);
    // Thrown, so a timeout says what the page showed instead.
    if (!text.includes(part)) throw new Error(`the page shows: ${text.slice(0, 600)}`);
    return text;
  }, what);
}

const tokenStatus = (running: RunningApp) =>
  running.run<{ tokenConfigured: boolean; repositories: string[] }>(
    "return (await test.dataLayer()).getDesktopGithubSettingsStatus();",
  );

describe("a damaged database file at start", () => {
  it.each([
    {
      name: "garbage",
      damage: (file: string) => writeFileSync(file, Buffer.alloc(16384, "not a database ")),
      cause: "file is not a database",
    },
    {
      name: "half a database",
      damage: (file: string) => truncateSync(file, Math.floor(readFileSync(file).length / 2)),
      cause: "cut off",
    },
    {
      // The header and its page count intact: only a look at every page finds it.
      name: "pages in the middle overwritten",
      damage: (file: string) => {
        const bytes = readFileSync(file);
        const middle = Math.floor(bytes.length / 2 / 4096) * 4096;
        bytes.fill(0xa5, middle, middle + 3 * 4096);
        writeFileSync(file, bytes);
      },
      cause: "its pages are damaged",
    },
  ])("is kept aside, a new store opens and the sentence says what to do: $name", async ({ name, damage, cause }) => {
    const dirs = await returningUser();
    damage(databaseFile(dirs));
    const damagedBytes = sha256(databaseFile(dirs));

    app = await launchApp({ dirs });
    await app.ready();
    const sentence = await waitForText(app, "The local database could not be read", "the set-aside sentence");
    await saveScreenshot(app.session, "damaged-files", `database-${name.replace(/ /g, "-")}.png`);
    const aside = readdirSync(dirs.appData).filter((file) => /^lumbrel-damaged-\d{8}-\d{6}\.sqlite$/.test(file));
    expect(aside).toHaveLength(1);
    expect(sha256(join(dirs.appData, aside[0]!))).toBe(damagedBytes);
    expect(sentence).toContain(cause);
    expect(sentence).toContain(join(dirs.appData, aside[0]!));
    expect(sentence).toContain("your GitHub token is still saved");
    expect(sentence).toContain("must be entered again in Settings");

    // The way out: the repositories entered again in Settings, with the saved token kept.
    expect(await tokenStatus(app)).toMatchObject({ tokenConfigured: true, repositories: [] });
    await useByText(app.session, "a", "Settings");
    await useByText(app.session, "input", "Repositories", "acme/api");
    await useByText(app.session, "button", "Save changes");
    await waitFor(
      async () => ((await tokenStatus(app!)).repositories.length === 1 ? true : undefined),
      "the repositories saved in the new store",
    );
    await useByText(app.session, "button", "Dismiss");
    await waitFor(
      async () => (!(await textOfPage(app!)).includes("could not be read") ? true : undefined),
      "the sentence dismissed",
    );
  });
});

describe("a database damaged while the app runs", () => {
  it("is told on every view, and Start a new database keeps it aside and opens a new one", async () => {
    const dirs = await returningUser();
    app = await launchApp({ dirs });
    await app.ready();
    expect((await tokenStatus(app)).repositories).toEqual(["acme/api"]);

    // Another program damages the settings table's root page, then writes
    // elsewhere, so the app's connection reads the file again.
    const file = new Database(databaseFile(dirs));
    file.pragma("wal_checkpoint(truncate)");
    const { rootpage } = file.prepare("select rootpage from sqlite_master where name = 'app_settings'").get() as {
      rootpage: number;
    };
    const bytes = readFileSync(databaseFile(dirs));
    bytes.fill(0xa5, (rootpage - 1) * 4096, rootpage * 4096);
    writeFileSync(databaseFile(dirs), bytes);
    file.exec("create table other_writer (x)");
    file.close();

    const failure = await app.run<string>(
      "return (await test.dataLayer()).getDesktopGithubSettingsStatus().then(() => 'read', (error) => error.message);",
    );
    expect(failure).toContain("Kestrova's local database file is damaged");
    const line = await waitForText(app, "Start a new database", "the damage sentence on the view");
    expect(line).toContain("Copy any note you are still writing");
    // A sync that failed as the file was damaged could not keep its record:
    // its card still says what went wrong, not only that something did.
    expect(line).not.toContain("The last sync with GitHub failed");
    await saveScreenshot(app.session, "damaged-files", "database-damaged-while-running.png");

    await useByText(app.session, "button", "Start a new database");
    const sentence = await waitForText(app, "The local database could not be read", "the set-aside sentence");
    const aside = readdirSync(dirs.appData).filter((name) => /^lumbrel-damaged-\d{8}-\d{6}\.sqlite$/.test(name));
    expect(aside).toHaveLength(1);
    expect(sentence).toContain(join(dirs.appData, aside[0]!));
    expect(sentence).toContain("your GitHub token is still saved");
    expect(await tokenStatus(app)).toMatchObject({ tokenConfigured: true, repositories: [] });
  });
});

describe("a database the app cannot use as it is", () => {
  it("from a newer version is refused with a sentence and left unchanged", async () => {
    const dirs = await returningUser();
    const file = new Database(databaseFile(dirs));
    file.prepare("insert into schema_migrations (id) values ('0099-written-by-a-newer-kestrova')").run();
    file.close();
    const before = sha256(databaseFile(dirs));

    app = await launchApp({ dirs });
    await app.ready();
    await waitForText(app, "written by a newer version of Kestrova", "the newer-store sentence");
    await saveScreenshot(app.session, "damaged-files", "database-newer-store.png");
    // Nothing to retry, and no first-run setup over a store that is not empty.
    expect(await textOfPage(app)).not.toContain("Try again");
    expect(await textOfPage(app)).not.toContain("First run setup");
    await app.stop({ keepDirs: true });
    app = undefined;
    expect(sha256(databaseFile(dirs))).toBe(before);
  });

  it("in a data folder that cannot be written names the folder, and Try again opens the store once the folder is writable", async () => {
    const dirs = await returningUser();
    // A folder of another user's, which the app can neither write nor take
    // back; the tests run as root, which passes every such check unless
    // those privileges are dropped.
    const wrapper = join(dirs.root, "kestrova-unprivileged.sh");
    writeFileSync(
      wrapper,
      `#!/bin/sh\nexec setpriv --bounding-set=-dac_override,-dac_read_search,-fowner,-chown '${appBinary}' "$@"\n`,
      { mode: 0o755 },
    );
    chownSync(dirs.appData, 65534, 65534);
    chmodSync(dirs.appData, 0o755);
    try {
      app = await launchApp({ dirs, binary: wrapper });
      await app.ready();
      const sentence = await waitForText(app, "cannot write to its data folder", "the folder sentence");
      expect(sentence).toContain(dirs.appData);
      expect(sentence).toContain("make that folder writable");
      await saveScreenshot(app.session, "damaged-files", "database-read-only-folder.png");

      // The way out: the folder made the user's again, then Try again in the window.
      chownSync(dirs.appData, 0, 0);
      await useByText(app.session, "button", "Try again");
      await waitFor(
        async () => ((await tokenStatus(app!).catch(() => undefined))?.repositories.length === 1 ? true : undefined),
        "the store open with its settings",
      );
      expect(await textOfPage(app)).not.toContain("cannot write");
    } finally {
      chownSync(dirs.appData, 0, 0);
    }
    await app.stop({ keepDirs: true });
    app = undefined;
    // An unwritable folder is not a damaged file: nothing was set aside.
    expect(readdirSync(dirs.appData).some((entry) => entry.includes("damaged"))).toBe(false);
  });
});

describe("a database file that turned read-only", () => {
  it("is refused with the folder's sentence, and Try again opens the store once the file is writable", async () => {
    const dirs = await returningUser();
    // Root writes a read-only file anyway: the app runs without that privilege.
    const wrapper = join(dirs.root, "kestrova-unprivileged.sh");
    writeFileSync(wrapper, `#!/bin/sh\nexec setpriv --bounding-set=-dac_override '${appBinary}' "$@"\n`, {
      mode: 0o755,
    });
    chmodSync(databaseFile(dirs), 0o444);
    app = await launchApp({ dirs, binary: wrapper });
    await app.ready();
    const sentence = await waitForText(app, "cannot write to its data folder", "the read-only file sentence");
    expect(sentence).toContain(`${dirs.appData} (the file ${databaseFile(dirs)} can only be read)`);
    expect(sentence).toContain("make that folder writable");
    await saveScreenshot(app.session, "damaged-files", "database-read-only-file.png");

    // The way out: the file writable again, then Try again in the window; saves work.
    chmodSync(databaseFile(dirs), 0o644);
    await useByText(app.session, "button", "Try again");
    await waitFor(
      async () => ((await tokenStatus(app!).catch(() => undefined))?.repositories.length === 1 ? true : undefined),
      "the store open with its settings",
    );
    const saved = await app.run<{ repositories: string[] }>(
      `return (await test.dataLayer()).saveDesktopGithubSettings({ repositories: "acme/api, acme/web" });`,
    );
    expect(saved.repositories).toEqual(["acme/api", "acme/web"]);
    expect(await textOfPage(app)).not.toContain("cannot write");
  });
});

describe("a file in the way of the database's journal files", () => {
  it.each([
    { suffix: "-shm", what: "a named pipe (FIFO)", plant: (at: string) => execFileSync("mkfifo", [at]) },
    { suffix: "-wal", what: "a symbolic link", plant: (at: string) => symlinkSync("/tmp/kestrova-elsewhere", at) },
  ])(
    "is named in the window and the log, and Try again opens the store once it is gone: $suffix",
    async ({ suffix, what, plant }) => {
      const dirs = await returningUser();
      const journal = `${databaseFile(dirs)}${suffix}`;
      plant(journal);

      app = await launchApp({ dirs });
      await app.ready();
      const sentence = await waitForText(app, `${journal} is ${what}`, "the sentence naming the file in the way");
      expect(sentence).toContain(`Remove ${journal}`);
      await saveScreenshot(app.session, "damaged-files", `journal${suffix}-in-the-way.png`);
      const log = readFileSync(join(dirs.appLocalData, "logs", "kestrova.log"), "utf8");
      expect(log).toContain(`${journal} is ${what}`);

      rmSync(journal);
      await useByText(app.session, "button", "Try again");
      await waitFor(
        async () => ((await tokenStatus(app!).catch(() => undefined))?.repositories.length === 1 ? true : undefined),
        "the store open with its settings",
      );
    },
  );
});

describe("a trigger and an index planted in the store", () => {
  it("are dropped at start, and saves run again", async () => {
    const dirs = await returningUser();
    const file = new Database(databaseFile(dirs));
    file.exec(
      "create trigger endless before insert on app_settings begin select count(*) from " +
        "(with recursive r(n) as (select 1 union all select n + 1 from r) select n from r); end",
    );
    file.exec("create index planted_idx on app_settings (value_json)");
    file.close();

    app = await launchApp({ dirs });
    await app.ready();
    const saved = await app.run<{ repositories: string[] }>(
      `return (await test.dataLayer()).saveDesktopGithubSettings({ repositories: "acme/api, acme/web" });`,
    );
    expect(saved.repositories).toEqual(["acme/api", "acme/web"]);
    const planted = await app.invoke("sql:select", {
      db: "sqlite:lumbrel.sqlite",
      query: "select name from sqlite_master where name in ('endless', 'planted_idx')",
    });
    expect(planted).toEqual({ ok: true, value: [] });
  });
});

describe("a vault that does not open at start", () => {
  it.each([
    {
      name: "a damaged snapshot",
      damage: (dirs: AppDirs) => {
        const file = join(dirs.appData, "github-token.stronghold");
        const bytes = readFileSync(file);
        bytes[bytes.length - 1] = bytes[bytes.length - 1]! ^ 0xff;
        writeFileSync(file, bytes);
      },
    },
    {
      name: "a lost password",
      damage: (dirs: AppDirs) => rmSync(join(dirs.appLocalData, "stronghold-unlock-secret.txt")),
    },
    { name: "a lost salt", damage: (dirs: AppDirs) => rmSync(join(dirs.appLocalData, "stronghold-salt.txt")) },
  ])(
    "says the token cannot be read, and a new token replaces it with the old vault kept: $name",
    async ({ name, damage }) => {
      const dirs = await returningUser();
      damage(dirs);
      const unreadable = sha256(join(dirs.appData, "github-token.stronghold"));

      app = await launchApp({ dirs });
      await app.ready();
      await waitForText(app, "The saved GitHub token cannot be read", "the unreadable-vault sentence");
      // The form shows what is still configured.
      await waitFor(
        async () =>
          (await app!.session.execute<string>(
            "return [...document.querySelectorAll('input')].find((i) => i.labels?.[0]?.textContent.trim() === 'Repositories')?.value ?? '';",
          )) === "acme/api"
            ? true
            : undefined,
        "the configured repositories in the form",
      );
      await saveScreenshot(app.session, "damaged-files", `vault-${name.replace(/ /g, "-")}.png`);

      await useByText(app.session, "input", "Read-only GitHub token", "ghp_aNewTokenAfterTheVaultBroke00000000000");
      await useByText(app.session, "button", "Save and sync");
      await waitFor(
        async () => ((await tokenStatus(app!).catch(() => undefined))?.tokenConfigured ? true : undefined),
        "the new token saved",
      );
      expect(await tokenStatus(app)).toMatchObject({ repositories: ["acme/api"] });
      const aside = readdirSync(dirs.appData).filter((file) =>
        /^github-token-unreadable-\d{8}-\d{6}\.stronghold$/.test(file),
      );
      expect(aside).toHaveLength(1);
      expect(sha256(join(dirs.appData, aside[0]!))).toBe(unreadable);

      // The next start opens the new vault.
      await app.stop({ keepDirs: true });
      app = await launchApp({ dirs });
      await app.ready();
      expect((await tokenStatus(app)).tokenConfigured).toBe(true);
    },
  );
});
