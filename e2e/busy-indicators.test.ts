// Busy indicators in the real window: while a sync runs neither the dashboard
// nor the onboarding page runs an endless animation (a software compositor
// would redraw every frame for it), the page's spinners and skeletons step a
// few frames a second, and under reduced motion nothing animates at all.
import { mkdirSync, writeFileSync } from "node:fs";
import { createServer, type Server, type Socket } from "node:net";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchApp, makeAppDirs, type RunningApp } from "./harness/app";
import { mapHostToLoopback } from "./harness/hosts";
import { waitFor } from "./harness/processes";
import { saveOnboardingSetup } from "./harness/by-text";
import { saveScreenshot } from "./harness/screenshots";

const host = "ghe.kestrova-busy.test";
const token = "ghp_e2eBusyToken0123456789abcdefABCDEF01";

// A GitHub that accepts connections and never answers: the sync hangs until its requests time out.
let silent: Server;
let port = 0;
const sockets = new Set<Socket>();
let unmap: () => void;

beforeAll(async () => {
  unmap = mapHostToLoopback(host);
  silent = createServer((socket) => {
    sockets.add(socket);
    socket.on("error", () => undefined);
    socket.on("close", () => sockets.delete(socket));
  });
  await new Promise<void>((resolve) => silent.listen(0, "127.0.0.1", resolve));
  port = (silent.address() as { port: number }).port;
});

afterAll(async () => {
  for (const socket of sockets) socket.destroy();
  await new Promise((resolve) => silent?.close(resolve));
  unmap?.();
});

interface Running {
  name: string;
  iterations: string;
  easings: string[];
  target: string;
}

// Every animation and transition the document runs now.
const running = (app: RunningApp) =>
  app.session.execute<Running[]>(
    `return document.getAnimations().map((animation) => ({
       name: animation.animationName ?? animation.transitionProperty ?? animation.constructor.name,
       iterations: String(animation.effect.getTiming().iterations),
       easings: animation.effect.getKeyframes().map((frame) => frame.easing),
       target: String(animation.effect.target?.getAttribute?.('class') ?? animation.effect.target?.tagName),
     }));`,
  );

// Elements carrying the page's two busy utilities, as its spinners and skeletons do.
const addProbes = (app: RunningApp) =>
  app.session.execute(
    `for (const utility of ['animate-spin', 'animate-pulse']) {
       const probe = document.createElement('div');
       probe.className = utility + ' size-4 bg-muted';
       probe.dataset.probe = utility;
       document.body.append(probe);
     }`,
  );

const syncLabel = (app: RunningApp) =>
  app.session.execute<string>("return document.querySelector('[data-testid=sync-label]')?.textContent ?? '';");

async function launch(reducedMotion: boolean): Promise<RunningApp> {
  const dirs = makeAppDirs();
  if (reducedMotion) {
    // GTK's "no animations" setting is what the web view reports as prefers-reduced-motion.
    mkdirSync(join(dirs.config, "gtk-3.0"), { recursive: true });
    writeFileSync(join(dirs.config, "gtk-3.0", "settings.ini"), "[Settings]\ngtk-enable-animations=false\n");
  }
  const app = await launchApp({ dirs });
  await app.ready();
  expect(await app.session.execute<boolean>("return matchMedia('(prefers-reduced-motion: reduce)').matches;")).toBe(
    reducedMotion,
  );
  return app;
}

const endless = async (app: RunningApp) =>
  (await running(app)).filter((animation) => animation.iterations === "Infinity");

const formStatus = (app: RunningApp) =>
  app.session.execute<string>("return document.querySelector('form [role=status]')?.textContent ?? '';");

// A first run: the intro slides, then the setup step saved against the silent
// GitHub, so its first sync (and the save waiting on it) never ends.
async function onboardingWhileSyncing(app: RunningApp, look: () => Promise<void>): Promise<void> {
  await saveOnboardingSetup(
    app.session,
    { token, repositories: "acme/api, acme/web", apiBaseUrl: `https://${host}:${port}/api/v3` },
    look,
  );
  await waitFor(
    async () => ((await formStatus(app)) === "Syncing with GitHub…" ? true : undefined),
    "the form's sync",
    15_000,
  );
  await look();
}

// A configured store whose sync cannot finish, with the dashboard on screen.
async function dashboardWhileSyncing(reducedMotion: boolean): Promise<RunningApp> {
  const app = await launch(reducedMotion);
  await app.run(
    `const layer = await test.dataLayer();
     await layer.saveDesktopGithubSettings({ token: args[0], repositories: 'acme/api, acme/web', apiBaseUrl: args[1] });
     await layer.saveDesktopOnboardingState({ version: 1, completedAt: new Date().toISOString() });`,
    token,
    `https://${host}:${port}/api/v3`,
  );
  await app.session.navigate("kestrova://app/");
  await app.ready();
  await waitFor(
    async () => ((await syncLabel(app)).includes("syncing with GitHub") ? true : undefined),
    "the sync label",
    15_000,
  );
  return app;
}

describe("busy indicators", () => {
  let app: RunningApp | undefined;
  afterAll(async () => {
    await app?.stop();
  });

  it("run no endless animation on the dashboard while a sync runs, and every spinner and skeleton steps", async () => {
    app = await dashboardWhileSyncing(false);
    // Over a second, with the sync still running.
    for (let look = 0; look < 5; look++) {
      expect((await running(app)).filter((animation) => animation.iterations === "Infinity")).toEqual([]);
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
    expect(await syncLabel(app)).toBe("· syncing with GitHub…");
    expect(
      await app.session.execute<boolean>(
        "return document.querySelector('button[aria-label=\"Sync with GitHub now\"]').disabled;",
      ),
    ).toBe(true);
    await saveScreenshot(app.session, "busy-indicators", "dashboard-syncing.png");

    await addProbes(app);
    const probes = (await running(app)).filter((animation) => /animate-(spin|pulse)/.test(animation.target));
    expect(probes.map((animation) => animation.name).sort()).toEqual(["pulse", "spin"]);
    for (const probe of probes) {
      expect(probe.easings.length).toBeGreaterThan(0);
      for (const easing of probe.easings) expect(easing).toMatch(/^steps\(\d+(, ?end)?\)$/);
    }
  });
});

describe("the onboarding page", () => {
  let app: RunningApp | undefined;
  afterAll(async () => {
    await app?.stop();
  });

  it("runs no endless animation on the slides nor while the setup's first sync runs", async () => {
    app = await launch(false);
    const shown = app;
    let looks = 0;
    await onboardingWhileSyncing(shown, async () => {
      // Over a second each time.
      for (let look = 0; look < 5; look++) {
        expect(await endless(shown)).toEqual([]);
        await new Promise((resolve) => setTimeout(resolve, 200));
      }
      looks += 1;
      await saveScreenshot(shown.session, "busy-indicators", `onboarding-${looks === 1 ? "slides" : "syncing"}.png`);
    });
    expect(await formStatus(shown)).toBe("Syncing with GitHub…");
    expect(
      await shown.session.execute<boolean>(
        // A busy button stays focusable (aria-disabled) so the keyboard keeps its place.
        "return [...document.querySelectorAll('form button[type=submit]')].every((button) => button.disabled || button.getAttribute('aria-disabled') === 'true');",
      ),
    ).toBe(true);
  });
});

describe("under reduced motion", () => {
  let app: RunningApp | undefined;
  afterAll(async () => {
    await app?.stop();
  });

  it("nothing animates, spinners and skeletons included", async () => {
    app = await dashboardWhileSyncing(true);
    await addProbes(app);
    expect(await running(app)).toEqual([]);
    await saveScreenshot(app.session, "busy-indicators", "dashboard-syncing-reduced-motion.png");
  });
});

describe("the onboarding page under reduced motion", () => {
  let app: RunningApp | undefined;
  afterAll(async () => {
    await app?.stop();
  });

  it("animates nothing on the slides nor while the setup's first sync runs", async () => {
    app = await launch(true);
    const shown = app;
    await onboardingWhileSyncing(shown, async () => {
      await addProbes(shown);
      expect(await running(shown)).toEqual([]);
    });
    await saveScreenshot(shown.session, "busy-indicators", "onboarding-syncing-reduced-motion.png");
  });
});
