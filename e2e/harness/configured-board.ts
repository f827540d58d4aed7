// A board opened as a returning user sees it: the GitHub settings saved,
// onboarding done, no stored board filter, then the start page again.
import type { RunningApp } from "./app";
import { waitFor } from "./processes";

export async function openConfiguredBoard(
  app: RunningApp,
  settings: { token: string; repositories: string; apiBaseUrl: string },
): Promise<void> {
  await app.run(
    `const layer = await test.dataLayer();
     await layer.saveDesktopGithubSettings({ token: args[0], repositories: args[1], apiBaseUrl: args[2] });
     await layer.saveDesktopOnboardingState({ version: 1, completedAt: new Date().toISOString() });
     localStorage.removeItem('lumbrel:github-review-query:v1');`,
    settings.token,
    settings.repositories,
    settings.apiBaseUrl,
  );
  await app.session.navigate("kestrova://app/");
  await app.ready();
}

/** Until the page's first sync has finished; `timeoutMs` as `waitFor` takes it. */
export async function waitForFirstSync(app: RunningApp, timeoutMs?: number): Promise<void> {
  await waitFor(
    async () =>
      (await app.run<string>(
        "return (await test.dataLayer()).getDesktopSyncStatus().then((s) => s.lastSyncedAt ?? '')",
      ))
        ? true
        : undefined,
    "the first sync",
    timeoutMs,
  );
}
