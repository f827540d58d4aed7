// A returning user's vault that no longer opens, in the real window: every kind
// of damage or loss of its three files is said beside the token field, on the
// set-up step and in Settings, without the intro slides; a new token saved
// there replaces the vault and the repositories stay.
import { createHash } from "node:crypto";
import { readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { launchApp, makeAppDirs, type AppDirs, type RunningApp } from "./harness/app";
import { useByText } from "./harness/by-text";
import { waitFor } from "./harness/processes";
import { saveScreenshot } from "./harness/screenshots";

const token = "ghp_damagedVaultE2eToken00000000000000000";
let app: RunningApp | undefined;

afterEach(async () => {
  await app?.stop();
  app = undefined;
});

const snapshotFile = (dirs: AppDirs) => join(dirs.appData, "github-token.stronghold");
const passwordFile = (dirs: AppDirs) => join(dirs.appLocalData, "stronghold-unlock-secret.txt");
const saltFile = (dirs: AppDirs) => join(dirs.appLocalData, "stronghold-salt.txt");
const sha256 = (file: string) => createHash("sha256").update(readFileSync(file)).digest("hex");

/** Token and repositories saved, the onboarding marked done or not, the app ended. */
async function returningUser(completed: boolean): Promise<AppDirs> {
  const dirs = makeAppDirs();
  const first = await launchApp({ dirs });
  await first.ready();
  await first.run(
    `const layer = await test.dataLayer();
     await layer.saveDesktopGithubSettings({ token: args[0], repositories: "acme/api" });
     if (args[1]) await layer.saveDesktopOnboardingState({ version: 1, completedAt: new Date().toISOString() });`,
    token,
    completed,
  );
  await first.stop({ keepDirs: true });
  return dirs;
}

const textOfPage = (running: RunningApp) =>
  running.session.execute<string>("return document.querySelector('main')?.innerText ?? '';");

/** The remark shown under the token field, or "" when there is none. */
const tokenFieldNote = (running: RunningApp) =>
  running.session.execute<string>(`
    const input = [...document.querySelectorAll('input')].find((i) => i.labels?.[0]?.textContent.includes('Read-only GitHub token'));
    const note = (input?.getAttribute('aria-describedby') ?? '').split(' ').find((id) => id.endsWith('-note'));
    return note ? document.getElementById(note)?.textContent ?? '' : '';`);

const tokenStatus = (running: RunningApp) =>
  running.run<{ tokenConfigured: boolean; repositories: string[] }>(
    "return (await test.dataLayer()).getDesktopGithubSettingsStatus();",
  );

const sentence = "The saved GitHub token cannot be read";

describe("a returning user's vault that does not open", () => {
  it.each([
    {
      name: "garbage snapshot",
      completed: true,
      damage: (dirs: AppDirs) => writeFileSync(snapshotFile(dirs), Buffer.alloc(4096, "not a vault ")),
    },
    {
      name: "bit-flipped snapshot",
      completed: false,
      damage: (dirs: AppDirs) => {
        const bytes = readFileSync(snapshotFile(dirs));
        const middle = Math.floor(bytes.length / 2);
        bytes[middle] = bytes[middle]! ^ 0x01;
        writeFileSync(snapshotFile(dirs), bytes);
      },
    },
    { name: "lost password file", completed: true, damage: (dirs: AppDirs) => rmSync(passwordFile(dirs)) },
    {
      name: "changed password file",
      completed: false,
      damage: (dirs: AppDirs) => writeFileSync(passwordFile(dirs), "0123456789abcdef".repeat(4)),
    },
    { name: "lost salt", completed: false, damage: (dirs: AppDirs) => rmSync(saltFile(dirs)) },
    {
      name: "short salt",
      completed: true,
      damage: (dirs: AppDirs) => writeFileSync(saltFile(dirs), readFileSync(saltFile(dirs)).subarray(0, 16)),
    },
  ])(
    "says why beside the token field, with no intro, and a new token replaces it: $name",
    async ({ name, completed, damage }) => {
      const dirs = await returningUser(completed);
      damage(dirs);
      const unreadable = sha256(snapshotFile(dirs));
      const shot = name.replace(/ /g, "-");

      app = await launchApp({ dirs });
      await app.ready();
      await waitFor(
        async () => ((await tokenFieldNote(app!)).startsWith(sentence) ? true : undefined),
        "the reason beside the token field on the set-up step",
      );
      const page = await textOfPage(app);
      expect(page).toContain("Re-enter your GitHub token");
      expect(page).not.toMatch(/Step \d of 5|First run setup|Not configured/);
      await saveScreenshot(app.session, "damaged-vault", `${shot}-setup.png`);

      // Settings says the same beside the same field.
      await useByText(app.session, "a", "Back to settings");
      await waitFor(
        async () => ((await tokenFieldNote(app!)).startsWith(sentence) ? true : undefined),
        "the reason beside the token field in Settings",
      );
      // The AI card has its own "Not configured": the token field's badge is looked at.
      expect(await textOfPage(app)).toContain("Cannot be read");
      await saveScreenshot(app.session, "damaged-vault", `${shot}-settings.png`);

      // The way out: a new token, saved on the set-up step.
      await app.session.navigate("kestrova://app/onboarding");
      await waitFor(
        async () => ((await tokenFieldNote(app!)).startsWith(sentence) ? true : undefined),
        "the set-up step again",
      );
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
