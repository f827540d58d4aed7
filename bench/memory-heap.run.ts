// On demand, after a build, under a display, as root:
//   xvfb-run -a npx vitest run --config bench/vitest.config.ts memory-heap
// What the page holds over the memory benchmark's syncs (bench/memory.run.ts),
// by the heap snapshots of WebKit's inspector: the app in automation mode
// without WebDriver, driven through the inspector, a first sync of 4 x 200
// pull requests, then syncs after a push to 20 of them. After the first sync
// and every 10th: the heap by class after a full collection, the query
// cache's entries with the sizes of their keys and answers, and the PSS of
// the processes (after the collection). BENCH_SYNCS (30) shortens or lengthens it.
import { readdirSync, readFileSync, rmSync } from "node:fs";
import { it } from "vitest";
import { appBinary, appEnv, makeAppDirs } from "../e2e/harness/app";
import { startHttpsFakeGithub } from "../e2e/harness/https-github";
import { freePort, startGroup, waitFor } from "../e2e/harness/processes";
import { FakeGithub, fakeSha } from "../web/github/testing/fake-github";
import { evaluate, heapSummary } from "./heap-summary";
import { benchRepositories, seedBenchGithub } from "./sync-data";

const SYNCS = Number(process.env.BENCH_SYNCS ?? 30);
const host = "ghe.kestrova-memory-heap.test";
const token = "ghp_benchHeapToken0123456789abcdefABCDEF";

function pss(root: number): Record<string, number> {
  const out: Record<string, number> = {};
  const family = [root];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      if (family.includes(Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]))) family.push(Number(name));
    } catch {
      // gone meanwhile
    }
  }
  for (const pid of family) {
    try {
      const comm = readFileSync(`/proc/${pid}/comm`, "utf8").trim();
      const kib = Number(/^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"))?.[1] ?? 0);
      out[comm] = +((out[comm] ?? 0) + kib / 1024).toFixed(1);
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

// Started in the page, read back by polling: one evaluation stays short.
async function inPage<T>(port: number, body: string, timeoutMs = 900_000): Promise<T> {
  const slot = `__bench${Math.random().toString(36).slice(2)}`;
  await evaluate(
    port,
    `(async () => { const test = window.__KESTROVA_TEST__; ${body} })().then(
       (value) => { window.${slot} = { done: true, value }; },
       (error) => { window.${slot} = { done: true, error: String(error && error.message || error) }; }); 0`,
  );
  const outcome = await waitFor(
    () => evaluate<{ done: boolean; value?: T; error?: string } | undefined>(port, `window.${slot}`),
    body.slice(0, 60),
    timeoutMs,
  );
  if (outcome.error) throw new Error(`in the page: ${outcome.error}`);
  return outcome.value as T;
}

const cacheEntries = `const { queryClient } = await test.queryClient();
  const queries = queryClient.getQueryCache().getAll();
  const families = {};
  for (const query of queries) {
    const family = (families[query.queryKey[0]] ??= { entries: 0, keyChars: 0, dataChars: 0 });
    family.entries += 1;
    family.keyChars += query.queryHash.length;
    family.dataChars += JSON.stringify(query.state.data ?? null).length;
  }
  return { queries: queries.length, mutations: queryClient.getMutationCache().getAll().length, families };`;

const syncOnce = `const database = await (await test.database()).openDatabase();
  const count = async () => (await database.select("select count(*) as n from sync_runs where finished_at is not null"))[0].n;
  const button = () => document.querySelector('button[aria-label="Sync with GitHub now"]');
  const wait = async (ready) => { while (!(await ready())) await new Promise((r) => setTimeout(r, 100)); };
  await wait(async () => button() && !button().disabled);
  const before = await count();
  button().click();
  await wait(async () => (await count()) > before && !button().disabled);`;

it("what the page holds over many syncs", { timeout: 4 * 3_600_000 }, async () => {
  const fake = new FakeGithub({ flavour: "enterprise", token, viewerLogin: "bob" });
  for (const repository of benchRepositories) fake.addRepository(repository);
  const github = await startHttpsFakeGithub(host, { fake, http2: true });
  const dirs = makeAppDirs();
  const port = await freePort();
  const app = startGroup(
    appBinary,
    [],
    appEnv(dirs, {
      KESTROVA_TEST_TLS_CERT: github.certificate.certFile,
      WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}`,
    }),
  );
  const report = async (label: string) => {
    const heap = await heapSummary(port);
    const caches = await inPage(port, cacheEntries);
    console.log(JSON.stringify({ label, pssAfterCollection: pss(app.child.pid!), heap, caches }));
  };
  try {
    await waitFor(
      () =>
        evaluate<boolean>(
          port,
          "(!!window.__KESTROVA_TEST__ && !!document.querySelector('#root')?.textContent && !document.querySelector('[data-start-frame]')) || undefined",
        ),
      "the page",
      60_000,
    );
    await inPage(
      port,
      `const layer = await test.dataLayer();
       await layer.saveDesktopGithubSettings({ token: ${JSON.stringify(token)}, repositories: ${JSON.stringify(benchRepositories.join(", "))}, apiBaseUrl: ${JSON.stringify(github.apiBaseUrl)} });
       await layer.saveDesktopOnboardingState({ version: 1, completedAt: new Date().toISOString() });
       localStorage.removeItem("lumbrel:github-review-query:v1");`,
    );
    await evaluate(port, `location.href = "kestrova://app/"; 0`);
    await waitFor(
      () =>
        evaluate<boolean>(port, `!!document.querySelector('button[aria-label="Sync with GitHub now"]') || undefined`),
      "the board",
      60_000,
    );
    await report("before the first sync");
    seedBenchGithub(fake);
    await inPage(port, syncOnce);
    await report("after the first sync");
    const all = fake.repositories.flatMap((repository) => repository.pullRequests);
    for (let sync = 1; sync <= SYNCS; sync += 1) {
      const at = new Date().toISOString().replace(/\.\d+Z$/, "Z");
      for (let i = 0; i < 20; i += 1) {
        const pull = all[((sync - 1) * 20 + i) % all.length]!;
        pull.headRefOid = fakeSha(`${pull.number}:${sync}`);
        pull.updatedAt = at;
      }
      await inPage(port, syncOnce);
      if (sync % 10 === 0) await report(`sync ${sync}`);
    }
  } finally {
    await app.stop();
    await github.close();
    rmSync(dirs.root, { recursive: true, force: true });
  }
});
