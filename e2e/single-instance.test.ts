// Launches on one store never run as two instances: not when one of them has
// a runtime folder and the other has none (a cron job, another session), and
// not when the running one is stopped and cannot answer.
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { appBinary, launchApp, type RunningApp } from "./harness/app";
import { startGroup, waitFor } from "./harness/processes";

const runtime = mkdtempSync(join(tmpdir(), "kestrova-runtime-"));
let app: RunningApp | undefined;

afterAll(async () => {
  const pid = app?.appPid();
  if (pid) process.kill(pid, "SIGCONT");
  await app?.stop();
  rmSync(runtime, { recursive: true, force: true });
});

function logText(running: RunningApp): string {
  const file = join(running.dirs.appLocalData, "logs", "kestrova.log");
  return existsSync(file) ? readFileSync(file, "utf8") : "";
}

/** Starts another launch on the same folders and waits until it has ended. */
async function anotherLaunch(env: NodeJS.ProcessEnv): Promise<{ code: number | null; output: string }> {
  const launch = startGroup(appBinary, [], env);
  const code = await Promise.race([
    launch.exited,
    new Promise<"running">((r) => setTimeout(() => r("running"), 30000)),
  ]);
  if (code === "running") {
    await launch.stop();
    throw new Error(`the launch kept running beside the first:\n${launch.output()}`);
  }
  return { code, output: launch.output() };
}

describe("a launch beside a running Kestrova", () => {
  it("without the runtime folder the first one has hands over to it", async () => {
    app = await launchApp({ env: { XDG_RUNTIME_DIR: runtime }, recordExitStatus: true });
    await app.ready();
    const { XDG_RUNTIME_DIR: _dropped, ...withoutRuntime } = app.env;
    const second = await anotherLaunch(withoutRuntime);
    expect(second.code).toBe(0);
    await waitFor(
      async () => (logText(app!).includes("a second launch brought the main window forward") ? true : undefined),
      "the first instance to hear the second launch",
    );
    expect(await app.session.windowHandles()).toHaveLength(1);
  });

  it("says so and ends when the running one is stopped", async () => {
    const pid = app!.appPid();
    expect(pid).toBeGreaterThan(0);
    process.kill(pid!, "SIGSTOP");
    try {
      const third = await anotherLaunch(app!.env);
      expect(third.code).not.toBe(0);
      expect(third.output).toContain("Kestrova is already running on this data folder but did not answer");
    } finally {
      process.kill(pid!, "SIGCONT");
    }
    // The first one goes on as the only instance.
    expect(await app!.session.windowHandles()).toHaveLength(1);
    expect(app!.exitStatus()).toBeNull();
  });
});
