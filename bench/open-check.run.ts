// What the open sequence's page check ("pragma quick_check(1)", run by the
// host's SQL plugin at every load) costs on a store of 4,400 pull requests
// with their children, as the sync writes them: 22 repositories x 200 open
// pull requests each. Timed with the sqlite3 tool (the host's SQLite, 3.40.1) on
// the file, after the sync wrote it (the system's file cache warm, as at a restart).
//   npx vitest run --config bench/vitest.config.ts open-check
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { openTestDatabase } from "../web/store/testing/node-database";
import { SyncHarness } from "../web/github/testing/sync-harness";
import { seedBenchGithub } from "./sync-data";

const repositories = Array.from({ length: 22 }, (_, at) => `acme/repo-${at + 1}`);
const runs = Number(process.env.BENCH_RUNS ?? 7);

function timedCheck(file: string): number {
  const started = process.hrtime.bigint();
  const answer = execFileSync("sqlite3", [file, "pragma quick_check(1)"], { encoding: "utf8" }).trim();
  const ms = Number(process.hrtime.bigint() - started) / 1e6;
  expect(answer).toBe("ok");
  return ms;
}

describe("the open-time page check", () => {
  it("on a store of 4,400 pull requests", async () => {
    const folder = mkdtempSync(join(tmpdir(), "kestrova-open-check-"));
    const file = join(folder, "lumbrel.sqlite");
    try {
      const harness = await SyncHarness.create({ open: () => openTestDatabase(file) });
      seedBenchGithub(harness.fake, repositories);
      await harness.configure({ repositories, viewerLogin: "bob" });
      await harness.sync();
      const [row] = await harness.raw.select<{ n: number }>("select count(*) as n from pull_requests");
      const n = row?.n ?? 0;
      await harness.raw.execute("pragma wal_checkpoint(truncate)");
      harness.close();
      // The tool alone, without the check: what the figure is measured against.
      const started = process.hrtime.bigint();
      execFileSync("sqlite3", [file, "select 1"], { encoding: "utf8" });
      const baseline = Number(process.hrtime.bigint() - started) / 1e6;
      const times = Array.from({ length: runs }, () => timedCheck(file)).sort((a, b) => a - b);
      const median = times[Math.floor(times.length / 2)] ?? 0;
      console.log(
        `pull requests ${n}, file ${(statSync(file).size / 1048576).toFixed(1)} MiB: quick_check(1) median ` +
          `${median.toFixed(1)} ms (min ${times[0]?.toFixed(1)}, max ${times.at(-1)?.toFixed(1)}) over ${runs} runs, ` +
          `the tool's own start ${baseline.toFixed(1)} ms`,
      );
      expect(n).toBe(4400);
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
  });
});
