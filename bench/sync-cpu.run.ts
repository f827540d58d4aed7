// On demand, after a build, under a display (as root, for /etc/hosts):
//   xvfb-run -a npx vitest run --config bench/vitest.config.ts sync-cpu
// Processor time of the app's processes (UI, web, network) over 20 s of an
// otherwise idle dashboard while a sync runs: the GitHub it syncs with accepts
// connections and never answers, and the header's "Sync with GitHub now" is
// pressed again whenever a sync has given up, so a sync runs all along.
// KESTROVA_BENCH_PAGE=onboarding measures the onboarding page of a first run
// instead: its setup step saved against that GitHub, so the form's first sync
// runs all along ("Save and sync" is pressed again when it has given up).
// Launches alternate with KESTROVA_BENCH_BASELINE_BINARY's when it is set.
// KESTROVA_BENCH_RUNS (default 3), KESTROVA_BENCH_WINDOW_MS (default 20000).
import { createServer, type Socket } from "node:net";
import { afterAll, beforeAll, it } from "vitest";
import { appBinary, launchApp, type RunningApp } from "../e2e/harness/app";
import { mapHostToLoopback } from "../e2e/harness/hosts";
import { saveOnboardingSetup } from "../e2e/harness/by-text";
import { waitFor } from "../e2e/harness/processes";
import { descendants, median, processes, ticksToSeconds } from "./proc";

const RUNS = Number(process.env.KESTROVA_BENCH_RUNS ?? 3);
const WINDOW_MS = Number(process.env.KESTROVA_BENCH_WINDOW_MS ?? 20_000);
const BASELINE = process.env.KESTROVA_BENCH_BASELINE_BINARY;
const PAGE = process.env.KESTROVA_BENCH_PAGE === "onboarding" ? "onboarding" : "dashboard";
const host = "ghe.kestrova-bench-silent.test";
const token = "ghp_benchSilentToken0123456789abcdefABC";

const silent = createServer((socket: Socket) => {
  sockets.add(socket);
  socket.on("error", () => undefined);
  socket.on("close", () => sockets.delete(socket));
});
const sockets = new Set<Socket>();
let port = 0;
let unmap: (() => void) | undefined;

beforeAll(async () => {
  unmap = mapHostToLoopback(host);
  await new Promise<void>((resolve) => silent.listen(0, "127.0.0.1", resolve));
  port = (silent.address() as { port: number }).port;
});

afterAll(async () => {
  for (const socket of sockets) socket.destroy();
  await new Promise((resolve) => silent.close(resolve));
  unmap?.();
});

const syncing = (app: RunningApp) =>
  app.session.execute<boolean>(
    PAGE === "onboarding"
      ? "return (document.querySelector('form [role=status]')?.textContent ?? '').startsWith('Syncing');"
      : "return (document.querySelector('[data-testid=sync-label]')?.textContent ?? '').includes('syncing');",
  );

const startOnboardingSync = (app: RunningApp) =>
  saveOnboardingSetup(app.session, {
    token,
    repositories: "acme/api, acme/web",
    apiBaseUrl: `https://${host}:${port}/api/v3`,
  });

const restart =
  PAGE === "onboarding"
    ? "document.querySelector('form button[type=submit]:not(:disabled)')?.click();"
    : "document.querySelector('button[aria-label=\"Sync with GitHub now\"]:not(:disabled)')?.click();";

interface Window {
  cores: Record<string, number>;
  total: number;
  /** Share of the window's one-second looks that found a sync running. */
  syncingShare: number;
}

async function measure(binary: string): Promise<Window> {
  const app = await launchApp({ binary });
  try {
    await app.ready();
    if (PAGE === "onboarding") await startOnboardingSync(app);
    else {
      await app.run(
        `const layer = await test.dataLayer();
         await layer.saveDesktopGithubSettings({ token: args[0], repositories: 'acme/api, acme/web', apiBaseUrl: args[1] });
         await layer.saveDesktopOnboardingState({ version: 1, completedAt: new Date().toISOString() });`,
        token,
        `https://${host}:${port}/api/v3`,
      );
      await app.session.navigate("kestrova://app/");
      await app.ready();
    }
    await waitFor(async () => ((await syncing(app)) ? true : undefined), "a running sync", 15_000);
    // The driver's own child, whatever the executable is called (a baseline copy's name differs).
    const ui = descendants(app.driver.child.pid!).find(
      (p) => p.ppid === app.driver.child.pid && !p.comm.startsWith("WebKit"),
    );
    if (!ui) throw new Error("the app's process was not found");
    const family = () => [ui.pid, ...descendants(ui.pid).map((p) => p.pid)];
    const cpu = () => {
      const all = processes();
      const byKind: Record<string, number> = {};
      for (const p of all.filter((p) => family().includes(p.pid))) byKind[p.comm] = (byKind[p.comm] ?? 0) + p.cpuTicks;
      return byKind;
    };
    const before = cpu();
    const started = performance.now();
    let looks = 0;
    let busy = 0;
    while (performance.now() - started < WINDOW_MS) {
      await new Promise((resolve) => setTimeout(resolve, 1000));
      looks += 1;
      if (await syncing(app)) busy += 1;
      // A sync that gave up is started again, as a user would.
      else await app.session.execute(restart);
    }
    const seconds = (performance.now() - started) / 1000;
    const after = cpu();
    const cores = Object.fromEntries(
      Object.keys(after).map((kind) => [
        kind,
        +(ticksToSeconds(after[kind]! - (before[kind] ?? 0)) / seconds).toFixed(2),
      ]),
    );
    return {
      cores,
      total: +Object.values(cores)
        .reduce((a, b) => a + b, 0)
        .toFixed(2),
      syncingShare: busy / looks,
    };
  } finally {
    await app.stop();
  }
}

it(`processor time of an idle ${PAGE} page while a sync runs`, async () => {
  const kinds: Record<string, Window[]> = { app: [], ...(BASELINE ? { baseline: [] } : {}) };
  for (let run = 0; run < RUNS; run++) {
    kinds.app!.push(await measure(appBinary));
    if (BASELINE) kinds.baseline!.push(await measure(BASELINE));
  }
  const report = {
    page: PAGE,
    windowMs: WINDOW_MS,
    runs: RUNS,
    ...Object.fromEntries(
      Object.entries(kinds).map(([kind, windows]) => [
        kind,
        {
          binary: kind === "app" ? appBinary : BASELINE,
          coresMedian: median(windows.map((w) => w.total)),
          all: windows,
        },
      ]),
    ),
  };
  console.log(JSON.stringify(report, null, 2));
});
