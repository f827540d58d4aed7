// The structured and chat calls in the real app on the Codex provider: the
// settings saved through the data layer, the fake agent first on the user's
// search path, run by the host's child-process plugin with the prompt on
// standard input; no secret reaches the agent, and a hung run is ended at its
// limit with every process it started.
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchApp, makeAppDirs, type RunningApp } from "./harness/app";
import { installFakeCodex, processesStillRunning, type FakeCodex } from "./harness/install-fake-codex";

const githubToken = "ghp_e2eCodexToken0123456789abcdefABCDEF";
const openRouterKey = "sk-or-v1-e2e-codex-key-0123456789";

let app: RunningApp;
let codex: FakeCodex;
const started: number[] = [];

beforeAll(async () => {
  const dirs = makeAppDirs();
  // Where the user's package manager puts the agent.
  codex = installFakeCodex(join(dirs.home, ".local", "bin"));
  app = await launchApp({ dirs });
  await app.ready();
  await app.run(
    `const database = await (await test.database()).openDatabase();
     const vault = await test.vault();
     await vault.writeGithubToken(database, args[0]);
     await vault.writeOpenRouterApiKey(database, args[1]);
     await (await test.dataLayer()).saveDesktopAiSettings({ provider: "codex", model: " gpt-5.5 ", enabled: true });`,
    githubToken,
    openRouterKey,
  );
});

afterAll(async () => {
  // Only a failed run leaves something behind; end what the fake started.
  for (const pid of started) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {
      // gone
    }
  }
  await app?.stop();
});

const structuredCall = (request: unknown) =>
  app.run<unknown>(
    `const ai = (await test.ai()).pageModelCalls;
     return ai.runStructuredCall(await ai.resolveAiProviderConfig(), args[0]);`,
    request,
  );

function expectNoSecrets(run: { args: string[]; env: Record<string, string>; stdin: string }) {
  const seen = JSON.stringify([run.args, run.env, run.stdin]);
  expect(seen).not.toContain(githubToken);
  expect(seen).not.toContain(openRouterKey);
}

describe("Codex calls in the app", () => {
  it("run a structured call with a 200 000-character prompt in the scratch folder", async () => {
    const user = 'PR #7 "title" 😀 $PATH `x`\n'.repeat(8_000).slice(0, 200_000);
    codex.script({ message: '```json\n{"pr_brief":{"headline":"Parser fix"}}\n```' });
    const request = { system: "Summarise.", user, schemaName: "pr_brief", schema: { type: "object" } };
    expect(await structuredCall(request)).toEqual({ headline: "Parser fix" });

    const [run] = codex.runs();
    expect(run!.args).toEqual([
      "exec",
      "--skip-git-repo-check",
      "--sandbox",
      "read-only",
      "--json",
      "-m",
      "gpt-5.5",
      "-",
    ]);
    expect(run!.cwd).toBe(join(app.dirs.appLocalData, "codex-scratch"));
    expect(run!.stdin.length).toBeGreaterThan(200_000);
    expect(run!.stdin).toContain(`\n\n${user}\n\n`);
    expect(run!.env.PATH?.split(":")[0]).toBe(codex.dir);
    expectNoSecrets(run!);
  });

  it("run a chat call and surface the agent's errors as sentences", async () => {
    codex.script({ message: "  Start with PR #7.\n" }, { exitCode: 1, stderr: "Error: 401 Unauthorized" });
    const chat = (text: string) =>
      app.run<{ ok: boolean; value: string }>(
        `const ai = (await test.ai()).pageModelCalls;
         const config = await ai.resolveAiProviderConfig();
         return ai.runChatCall(config, { system: "Help.", messages: [{ role: "user", content: args[0] }] })
           .then((value) => ({ ok: true, value }), (error) => ({ ok: false, value: error.message }));`,
        text,
      );
    expect(await chat("What first?")).toEqual({ ok: true, value: "Start with PR #7." });
    expect(await chat("And then?")).toEqual({
      ok: false,
      value: "Codex is not signed in. Run `codex login` in a terminal, then try again.",
    });
    const runs = codex.runs().slice(-2);
    expect(runs[0]!.stdin).toContain("Conversation so far:\nUser: What first?\n");
    for (const run of runs) expectNoSecrets(run);
  });

  it("end a run that hangs at its limit, with everything it started", async () => {
    codex.script({ hang: true });
    const before = codex.runs().length;
    const outcome = await app.run<{ message: string; ms: number }>(
      `const hooks = await test.ai();
       const ai = hooks.pageModelCalls;
       hooks.setCodexTimeLimitForTesting(1500);
       const started = Date.now();
       try {
         await ai.runStructuredCall(await ai.resolveAiProviderConfig(),
           { system: "s", user: "u", schemaName: "turn_inference", schema: {} });
         return { message: "answered", ms: Date.now() - started };
       } catch (error) {
         return { message: error.message, ms: Date.now() - started };
       } finally {
         hooks.setCodexTimeLimitForTesting(undefined);
       }`,
    );
    const run = codex.runs()[before]!;
    started.push(run.pid, run.childPid!);
    expect(outcome.message).toBe("Codex did not finish within 2 seconds and was stopped. Try again.");
    // The host's limit ended it, not the page's later fallback.
    expect(outcome.ms).toBeLessThan(8000);
    expect(await processesStillRunning([run.pid, run.childPid!])).toEqual([]);
  });
});
