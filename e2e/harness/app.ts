// Starts the real executable in automation mode with empty XDG folders of its
// own, driven through WebKitWebDriver, and stops everything it started.
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, mkdirSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { installTestBrowser } from "./desktop";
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
  // No test ever starts a real browser.
  installTestBrowser(dirs);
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
  /** Calls the shell bridge's invoke from the page, as the page's host port does. */
  invoke(name: string, args?: Record<string, unknown>): Promise<InvokeOutcome>;
  /**
   * Runs `body` as an async function in the page (it may await; `args` is the
   * list of arguments, `test` the page's automation hooks) and answers its
   * value; a failure in the page rejects with the page's message.
   */
  run<T = unknown>(body: string, ...args: unknown[]): Promise<T>;
  /** Starts recording every delivery of these host events in the page. */
  listen(...events: string[]): Promise<void>;
  /** The recorded events, in delivery order. */
  heard(): Promise<string[]>;
  /** Resolves once the page has mounted its root view. */
  ready(): Promise<void>;
  /** With recordExitStatus: the app's exit status once it has ended (null while it runs). */
  exitStatus(): number | null;
  /** With recordExitStatus: whether the driver had to signal the app to end it. */
  wasSignalled(): boolean;
  /** With recordExitStatus: the app's own process id (null before it has started). */
  appPid(): number | null;
  /** Ends the session and the driver; the folders go too unless kept (for a restart on them). */
  stop(options?: { keepDirs?: boolean }): Promise<void>;
}

export interface LaunchOptions {
  env?: NodeJS.ProcessEnv;
  /** Another build's executable (benchmarks compare two builds). */
  binary?: string;
  dirs?: AppDirs;
  /** Start the app through a small wrapper that writes down its exit status. */
  recordExitStatus?: boolean;
}

// The driver starts the wrapper, which runs the app, passes termination on
// to it and writes its status when it has ended.
function exitStatusWrapper(dirs: AppDirs): { binary: string; statusFile: string; signalFile: string; pidFile: string } {
  const binary = join(dirs.root, "kestrova-with-status.sh");
  const statusFile = join(dirs.root, "exit-status.txt");
  const signalFile = join(dirs.root, "signalled.txt");
  const pidFile = join(dirs.root, "app-pid.txt");
  writeFileSync(
    binary,
    `#!/bin/sh
'${appBinary}' "$@" &
pid=$!
printf '%s\n' "$pid" > '${pidFile}'
trap 'echo signalled >> '"'"'${signalFile}'"'"'; kill -TERM "$pid" 2>/dev/null' TERM INT HUP
while :; do
  wait "$pid"
  code=$?
  kill -0 "$pid" 2>/dev/null || break
done
printf '%s\n' "$code" > '${statusFile}'
`,
  );
  chmodSync(binary, 0o755);
  return { binary, statusFile, signalFile, pidFile };
}

export async function launchApp(options: LaunchOptions = {}): Promise<RunningApp> {
  const dirs = options.dirs ?? makeAppDirs();
  const env = appEnv(dirs, options.env);
  const port = await freePort();
  const driver = startGroup("WebKitWebDriver", [`--port=${port}`], env);
  const client = new WebDriver(`http://127.0.0.1:${port}`);
  const wrapper = options.recordExitStatus ? exitStatusWrapper(dirs) : undefined;
  let session: Session | undefined;
  try {
    await waitFor(async () => ((await client.status()).ready ? true : undefined), "WebKitWebDriver");
    session = await client.newSession({ binary: wrapper?.binary ?? options.binary ?? appBinary });
    await session.setTimeouts({ script: 20000, pageLoad: 20000 });
  } catch (error) {
    await driver.stop();
    throw new Error(`could not start the app: ${String(error)}\n${driver.output()}`, { cause: error });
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
    run: async <T>(body: string, ...args: unknown[]) => {
      const outcome = await s.executeAsync<{ ok: boolean; value?: T; error?: string }>(
        `const done = arguments[arguments.length - 1];
         const args = Array.from(arguments).slice(0, -1);
         const test = window.__KESTROVA_TEST__;
         (async () => { ${body} })().then(
           (value) => done({ ok: true, value: value === undefined ? null : value }),
           (error) => done({ ok: false, error: typeof error === "string" ? error : String(error && error.message || error) }));`,
        args,
      );
      if (!outcome.ok) throw new Error(`in the page: ${outcome.error}`);
      return outcome.value as T;
    },
    listen: async (...events: string[]) => {
      await app.run(
        `window.__heard ??= [];
         for (const event of args) {
           const id = await window.__KESTROVA_SHELL__.invoke("event:listen", { event });
           window.__KESTROVA_SHELL__.addEventHandler(id, (name) => window.__heard.push(name));
         }`,
        ...events,
      );
    },
    heard: () => app.run<string[]>("return window.__heard ?? [];"),
    ready: () =>
      waitFor(
        async () =>
          // The start page's own frame (marked) shows before React has rendered.
          (await s.execute<boolean>(
            "return !!document.querySelector('#root')?.textContent && !document.querySelector('[data-start-frame]');",
          ))
            ? true
            : undefined,
        "the root view",
      ).then(() => undefined),
    exitStatus: () => {
      if (!wrapper || !existsSync(wrapper.statusFile)) return null;
      const text = readFileSync(wrapper.statusFile, "utf8").trim();
      return text === "" ? null : Number(text);
    },
    wasSignalled: () => wrapper !== undefined && existsSync(wrapper.signalFile),
    appPid: () => {
      if (!wrapper || !existsSync(wrapper.pidFile)) return null;
      const text = readFileSync(wrapper.pidFile, "utf8").trim();
      return text === "" ? null : Number(text);
    },
    stop: async ({ keepDirs = false } = {}) => {
      if (stopped) return;
      stopped = true;
      await s.delete().catch(() => undefined);
      await driver.stop();
      if (!keepDirs && !process.env.KESTROVA_E2E_KEEP) rmSync(dirs.root, { recursive: true, force: true });
    },
  };
  return app;
}
