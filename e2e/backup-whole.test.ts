// The settings' database backup in the real app, stopped with SIGKILL while it
// writes a large store: no file is left under a backup's name that is not a
// whole copy, and the next backup is whole with nothing beside it.
import Database from "better-sqlite3";
import { readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { launchApp, makeAppDirs, type RunningApp } from "./harness/app";
import { waitFor } from "./harness/processes";

let app: RunningApp | undefined;

afterEach(async () => {
  await app?.stop();
  app = undefined;
});

const backupName = /^kestrova-sqlite-backup-\d{17}\.sqlite$/;

function integrity(file: string): string {
  const copy = new Database(file, { readonly: true });
  try {
    return String(copy.pragma("integrity_check", { simple: true }));
  } finally {
    copy.close();
  }
}

describe("a backup stopped while it writes", () => {
  it("leaves no file under a backup's name, and the next backup is whole", async () => {
    const dirs = makeAppDirs();
    const first = await launchApp({ dirs });
    await first.ready();
    await first.stop({ keepDirs: true });
    // A store large enough that its copy takes a while.
    const store = new Database(join(dirs.appData, "lumbrel.sqlite"));
    store.exec(
      "create table backup_filler (x blob); with recursive n(i) as (select 1 union all select i + 1 from n where i < 150000) insert into backup_filler select randomblob(1000) from n;",
    );
    store.close();

    app = await launchApp({ dirs, recordExitStatus: true });
    await app.ready();
    const downloads = join(dirs.home, "Downloads");
    void app.run("return (await test.dataLayer()).createDesktopSqliteBackup();").catch(() => undefined);
    await waitFor(
      async () => {
        try {
          return readdirSync(downloads).some(
            (name) => name.includes("kestrova-sqlite-backup-") && statSync(join(downloads, name)).size > 0,
          )
            ? true
            : undefined;
        } catch {
          return undefined;
        }
      },
      "the backup being written",
      60_000,
    );
    process.kill(app.appPid() as number, "SIGKILL");
    await waitFor(async () => (app!.exitStatus() !== null || app!.wasSignalled() ? true : undefined), "the app ended");
    // Whatever is left under a backup's name is a whole copy; nothing half written carries that name.
    for (const name of readdirSync(downloads).filter((entry) => backupName.test(entry))) {
      expect(integrity(join(downloads, name))).toBe("ok");
      const copy = new Database(join(downloads, name), { readonly: true });
      expect((copy.prepare("select count(*) as n from backup_filler").get() as { n: number }).n).toBe(150000);
      copy.close();
    }
    await app.stop({ keepDirs: true }).catch(() => undefined);

    app = await launchApp({ dirs });
    await app.ready();
    const backup = await app.run<{ filename: string; path: string }>(
      "return (await test.dataLayer()).createDesktopSqliteBackup();",
    );
    expect(readdirSync(downloads).filter((name) => !backupName.test(name))).toEqual([]);
    expect(integrity(backup.path)).toBe("ok");
  }, 300_000);
});
