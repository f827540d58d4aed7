// On demand, after a build, under a display, as root:
//   xvfb-run -a npx vitest run --config bench/vitest.config.ts sync-profile
// Where the page's thread spends a first sync: the app in automation mode
// against the HTTPS fake GitHub (no latency unless BENCH_LATENCY says so;
// BENCH_REPOS and BENCH_PRS as in app-sync), driven through WebKit's inspector
// server, whose sampling profiler (ScriptProfiler) records the page's script
// throughout the sync. It prints the functions that were running (self) and
// those on the stack (inclusive), as shares of the samples. Names read best
// from a build without minification (`build.minify: false` in
// web/vite.config.ts, for the measurement only). BENCH_PROFILE_OUT=<file>
// keeps the raw samples.
import { writeFileSync } from "node:fs";
import { it } from "vitest";
import { appBinary, appEnv, makeAppDirs } from "../e2e/harness/app";
import { startHttpsFakeGithub } from "../e2e/harness/https-github";
import { freePort, startGroup, waitFor } from "../e2e/harness/processes";
import { FakeGithub } from "../web/github/testing/fake-github";
import { evaluate, withPage } from "./heap-summary";
import { benchRepositories, listedPullRequests, seedBenchGithub } from "./sync-data";

const latencyMs = Number(process.env.BENCH_LATENCY ?? 0);
const output = process.env.BENCH_PROFILE_OUT;
const host = "ghe.kestrova-sync-profile.test";
const token = "ghp_benchProfileToken0123456789abcdefAB";

interface Frame {
  readonly name?: string;
  readonly url?: string;
  readonly line?: number;
}

interface Tracking {
  readonly samples?: { readonly stackTraces: readonly { readonly stackFrames: readonly Frame[] }[] };
}

function shares(traces: readonly (readonly Frame[])[], count = 30) {
  const label = (frame: Frame) =>
    `${frame.name || "(anonymous)"} ${frame.url?.split("/").pop() ?? ""}${frame.line && frame.line > 0 ? `:${frame.line}` : ""}`;
  const self = new Map<string, number>();
  const inclusive = new Map<string, number>();
  for (const frames of traces) {
    const top = frames[0];
    if (!top) continue;
    self.set(label(top), (self.get(label(top)) ?? 0) + 1);
    for (const name of new Set(frames.map(label))) inclusive.set(name, (inclusive.get(name) ?? 0) + 1);
  }
  const top = (counts: Map<string, number>) =>
    [...counts]
      .sort((a, b) => b[1] - a[1])
      .slice(0, count)
      .map(([name, n]) => `${((100 * n) / traces.length).toFixed(1).padStart(5)}% ${name}`);
  return { self: top(self), inclusive: top(inclusive) };
}

it(`sync-profile: the page's thread over a first sync of ${listedPullRequests} pull requests`, async () => {
  const fake = new FakeGithub({ flavour: "enterprise", token, viewerLogin: "bob", latencyMs });
  seedBenchGithub(fake);
  const github = await startHttpsFakeGithub(host, { fake, http2: true });
  const port = await freePort();
  const app = startGroup(
    appBinary,
    [],
    appEnv(makeAppDirs(), {
      KESTROVA_TEST_TLS_CERT: github.certificate.certFile,
      WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}`,
    }),
  );
  try {
    await waitFor(
      () => evaluate<boolean>(port, "!!window.__KESTROVA_TEST__ || undefined"),
      "the page's test hooks",
      60_000,
    );
    await evaluate(
      port,
      `(async () => {
         const layer = await window.__KESTROVA_TEST__.dataLayer();
         await layer.saveDesktopGithubSettings({ token: ${JSON.stringify(token)}, repositories: ${JSON.stringify(benchRepositories.join(", "))}, apiBaseUrl: ${JSON.stringify(github.apiBaseUrl)} });
         window.__benchSaved = true;
       })(); 0`,
    );
    await waitFor(() => evaluate<boolean>(port, "window.__benchSaved || undefined"), "the saved settings", 60_000);
    let finished: ((tracking: Tracking) => void) | undefined;
    const tracking = new Promise<Tracking>((resolve) => (finished = resolve));
    const { syncMs, profile } = await withPage(
      port,
      async (send) => {
        await send("ScriptProfiler.startTracking", { includeSamples: true });
        await send("Runtime.evaluate", {
          expression: `(async () => {
             const started = performance.now();
             await (await window.__KESTROVA_TEST__.dataLayer()).syncDesktopGithubData({});
             window.__benchSyncMs = performance.now() - started;
           })(); 0`,
        });
        const ms = await waitFor(
          async () => {
            const answer = await send("Runtime.evaluate", { expression: "window.__benchSyncMs", returnByValue: true });
            return (answer.result as { result?: { value?: number } } | undefined)?.result?.value;
          },
          "the first sync",
          600_000,
        );
        await send("ScriptProfiler.stopTracking");
        return { syncMs: ms, profile: await tracking };
      },
      (method, params) => {
        if (method === "ScriptProfiler.trackingComplete") finished?.(params as Tracking);
      },
    );
    const traces = profile.samples?.stackTraces.map((trace) => trace.stackFrames) ?? [];
    if (output) writeFileSync(output, JSON.stringify(traces));
    console.log(JSON.stringify({ syncMs: Math.round(syncMs), samples: traces.length, ...shares(traces) }, null, 1));
  } finally {
    await app.stop();
    await github.close();
  }
});
