// Starts the real executable in automation mode with empty XDG folders of its
// own, driven through WebKitWebDriver, and stops everything it started.
import { mkdtempSync, rmSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { freePort, startGroup, waitFor, type Started } from "./processes";
import { Session, WebDriver } from "./webdriver";

export const repoRoot = resolve(fileURLToPath(new URL("../..", import.meta.url)));
export const buildDir = process.env.KESTROVA_BUILD_DIR ?? join(repoRoot, "build");
export const appBinary = process.env.KESTROVA_BINARY ?? join(buildDir, "kestrova");

export interface AppDirs {
  root: string;
  home: string;
  data: string;
  state: string;
  config: string;
  cache: string;
  /** The application data directory ("roaming"). */
  appData: string;
  /** The local data directory. */
  appLocalData: string;
}

export function makeAppDirs(): AppDirs {
  const root = mkdtempSync(join(tmpdir(), "kestrova-e2e-"));
  const dirs = {
    root,
    home: join(root, "home"),
    data: join(root, "data"),
    state: join(root, "state"),
    config: join(root, "config"),
    cache: join(root, "cache"),
  };
  for (const d of Object.values(dirs)) mkdirSync(d, { recursive: true });
  return {
    ...dirs,
    appData: join(dirs.data, "dev.lumbrel.desktop"),
    appLocalData: join(dirs.state, "dev.lumbrel.desktop"),
  };
}

/** The environment the app runs with: automation on, its own folders. */
export function appEnv(dirs: AppDirs, extra: NodeJS.ProcessEnv = {}): NodeJS.ProcessEnv {
  // Test-only trust comes only from `extra`, never from the caller's environment.
  const { KESTROVA_TEST_TLS_CERT: _ignored, ...inherited } = process.env;
  return {
    ...inherited,
    KESTROVA_AUTOMATION: "1",
    HOME: dirs.home,
    XDG_DATA_HOME: dirs.data,
    XDG_STATE_HOME: dirs.state,
    XDG_CONFIG_HOME: dirs.config,
    XDG_CACHE_HOME: dirs.cache,
    ...extra,
  };
}

export interface InvokeOutcome {
  ok: boolean;
  value?: unknown;
  error?: unknown;
  /** typeof the rejection value: host failures must be plain texts. */
  errorType?: string;
}

export interface RunningApp {
  dirs: AppDirs;
  env: NodeJS.ProcessEnv;
  session: Session;
  driver: Started;
  /** Calls invokeHost from the page, as the page's own code would. */
  invoke(name: string, args?: Record<string, unknown>): Promise<InvokeOutcome>;
  /** Resolves once the page has mounted its root view. */
  ready(): Promise<void>;
  stop(): Promise<void>;
}

export interface LaunchOptions {
  env?: NodeJS.ProcessEnv;
  dirs?: AppDirs;
}

export async function launchApp(options: LaunchOptions = {}): Promise<RunningApp> {
  const dirs = options.dirs ?? makeAppDirs();
  const env = appEnv(dirs, options.env);
  const port = await freePort();
  const driver = startGroup("WebKitWebDriver", [`--port=${port}`], env);
  const client = new WebDriver(`http://127.0.0.1:${port}`);
  let session: Session | undefined;
  try {
    await waitFor(async () => ((await client.status()).ready ? true : undefined), "WebKitWebDriver");
    session = await client.newSession({ binary: appBinary });
    await session.setTimeouts({ script: 20000, pageLoad: 20000 });
  } catch (error) {
    await driver.stop();
    throw new Error(`could not start the app: ${String(error)}\n${driver.output()}`);
  }
  const s = session;
  let stopped = false;
  const app: RunningApp = {
    dirs,
    env,
    session: s,
    driver,
    invoke: (name, args = {}) =>
      s.executeAsync<InvokeOutcome>(
        `const [name, args, done] = arguments;
         window.__KESTROVA_SHELL__.invoke(name, args).then(
           (value) => done({ ok: true, value }),
           (error) => done({ ok: false, error: typeof error === "string" ? error : String(error), errorType: typeof error }));`,
        [name, args],
      ),
    ready: () =>
      waitFor(
        async () => ((await s.execute<boolean>("return !!document.querySelector('#root')?.textContent;")) ? true : undefined),
        "the root view",
      ).then(() => undefined),
    stop: async () => {
      if (stopped) return;
      stopped = true;
      await s.delete().catch(() => undefined);
      await driver.stop();
      if (!process.env.KESTROVA_E2E_KEEP) rmSync(dirs.root, { recursive: true, force: true });
    },
  };
  return app;
}
