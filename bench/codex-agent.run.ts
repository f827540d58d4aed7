// On demand: npx vitest run --config bench/vitest.config.ts codex-agent
// The app's Codex calls against the real Codex agent: installs the pinned
// @openai/codex versions into ~/.cache/kestrova/codex-<version> (about 400 MB
// each), points each at a local stand-in model server (bench/codex-standin.ts)
// through its own CODEX_HOME, runs the structured, chat and review calls
// through the app's runner and mapping, and prints what the agent wrote and
// what the app took from it. KESTROVA_CODEX_VERSIONS picks the versions
// (comma-separated); KESTROVA_CODEX_FIXTURES=1 writes each run's output as a
// fixture of the unit tests (web/ai/codex/testing/real-agent/).

import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { homedir, tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { expect, it } from "vitest";
import { codexChatCall, codexReviewCall, codexStructuredCall } from "../web/ai/codex/calls";
import { createCodexRunner, type CodexRunResult, type ProcessExecutor } from "../web/ai/codex/runner";
import { nodeProcessHost } from "../web/ai/codex/testing/node-process";
import type { StructuredCallRequest } from "../web/ai/types";
import { startStandin, type Standin } from "./codex-standin";

const versions = (process.env.KESTROVA_CODEX_VERSIONS ?? "0.29.0,0.169.0,0.177.3").split(",").map((v) => v.trim());
const writeFixtures = process.env.KESTROVA_CODEX_FIXTURES === "1";
const repository = resolve(fileURLToPath(new URL("..", import.meta.url)));
const fixtureDir = join(repository, "web/ai/codex/testing/real-agent");
const cache = join(homedir(), ".cache", "kestrova");

function installCodex(version: string): string {
  const dir = join(cache, `codex-${version}`);
  const program = join(dir, "node_modules", ".bin", "codex");
  if (!existsSync(program)) {
    mkdirSync(dir, { recursive: true });
    execFileSync(
      "npm",
      ["install", "--no-save", "--no-audit", "--no-fund", "--prefix", dir, `@openai/codex@${version}`],
      {
        stdio: "inherit",
      },
    );
  }
  return program;
}

const brief: StructuredCallRequest = {
  system: "You write a short brief of a pull request.",
  user: "Pull request #7: Fix the parser",
  schemaName: "pr_brief",
  schema: { type: "object", properties: { headline: { type: "string" } }, required: ["headline"] },
};
const review: StructuredCallRequest = {
  system: "Review the change in this worktree.",
  user: "Pull request #7: Fix the parser\nChanged: parser.ts",
  schemaName: "pr_review",
  schema: { type: "object", properties: { findings: { type: "array" } }, required: ["findings"] },
};
const chat = {
  system: "You answer questions about the board.",
  messages: [{ role: "user" as const, content: "What is urgent?" }],
};

type Call = "structured" | "chat" | "review";

interface Case {
  readonly name: string;
  readonly call: Call;
  /** The stand-in's route; the case name when not given. */
  readonly route?: string;
  readonly answer?: string;
  /** The sign-in instead of the stand-in's key: none at all, or one whose refresh is refused. */
  readonly signIn?: "none" | "refused";
  /** The system refuses the sandbox the namespaces it needs (the agent runs under bench/no-namespaces.c). */
  readonly noNamespaces?: boolean;
  /** The model service's address is a port nobody listens on; the agent keeps its own retry settings. */
  readonly unreachable?: boolean;
  /** CODEX_HOME under the temporary folder, and a backtrace on failure. */
  readonly noisy?: boolean;
}

const cases: Case[] = [
  { name: "answer", call: "structured", answer: '{"headline":"Parser fix"}' },
  { name: "chat-answer", route: "answer", call: "chat", answer: "PR #7 waits on you." },
  { name: "review-answer", route: "answer", call: "review", answer: '{"findings":[]}' },
  { name: "retried-stream", call: "structured", answer: '{"headline":"After a retry"}' },
  { name: "unauthorized", call: "chat" },
  { name: "rate-limited", call: "structured" },
  { name: "per-minute", call: "structured" },
  { name: "unreachable", call: "structured", unreachable: true },
  { name: "refused-refresh", call: "structured", signIn: "refused" },
  { name: "not-signed-in", route: "unauthorized", call: "structured", signIn: "none", noisy: true },
  { name: "sandbox-review", route: "sandbox-command", call: "review", answer: '{"findings":[]}' },
  { name: "sandbox-refused", route: "sandbox-command", call: "review", answer: '{"findings":[]}', noNamespaces: true },
  { name: "sandbox-chat", route: "sandbox-command", call: "chat", answer: "Nothing to read.", noNamespaces: true },
  { name: "sandbox-home-in-tmp", route: "sandbox-command", call: "review", answer: '{"findings":[]}', noisy: true },
];

function base64url(value: unknown): string {
  return Buffer.from(JSON.stringify(value)).toString("base64url");
}

// A ChatGPT sign-in whose access token has expired, so the agent refreshes it first.
function chatgptAuth(): string {
  const claims = {
    email: "reviewer@example.com",
    exp: Math.floor(Date.now() / 1000) - 3600,
    "https://api.openai.com/auth": { chatgpt_plan_type: "plus", chatgpt_account_id: "acct_standin" },
  };
  const jwt = `${base64url({ alg: "none", typ: "JWT" })}.${base64url(claims)}.c2ln`;
  return JSON.stringify({
    OPENAI_API_KEY: null,
    tokens: { id_token: jwt, access_token: jwt, refresh_token: "rt_standin", account_id: "acct_standin" },
    last_refresh: "2020-01-01T00:00:00Z",
  });
}

// Each version has its own routes, so the stand-in counts the requests of each apart.
let version = "";
const route = (c: Case) => `${c.route ?? c.name}~${version}`;

function writeCodexHome(dir: string, standin: Standin, c: Case, closedOrigin: string): void {
  mkdirSync(dir, { recursive: true });
  // No sign-in: the agent's own provider, at the stand-in, with no key.
  if (c.signIn === "none") return writeFileSync(join(dir, "config.toml"), 'model = "standin-model"\n');
  const provider = [
    "[model_providers.standin]",
    'name = "Stand-in"',
    `base_url = "${c.unreachable ? closedOrigin : standin.origin}/${route(c)}/v1"`,
    'wire_api = "responses"',
    c.signIn === undefined ? 'env_key = "KESTROVA_STANDIN_KEY"' : "requires_openai_auth = true",
    ...(c.unreachable
      ? []
      : [
          `request_max_retries = ${c.name === "per-minute" ? 1 : 0}`,
          "stream_max_retries = 2",
          "stream_idle_timeout_ms = 20000",
        ]),
  ];
  writeFileSync(
    join(dir, "config.toml"),
    ['model = "standin-model"', 'model_provider = "standin"', "", ...provider, ""].join("\n"),
  );
  if (c.signIn === "refused") writeFileSync(join(dir, "auth.json"), chatgptAuth());
}

function reviewWorktree(root: string): string {
  const git = (cwd: string, ...args: string[]) =>
    execFileSync("git", args, {
      cwd,
      stdio: "pipe",
      env: {
        ...process.env,
        GIT_AUTHOR_NAME: "a",
        GIT_AUTHOR_EMAIL: "a@b",
        GIT_COMMITTER_NAME: "a",
        GIT_COMMITTER_EMAIL: "a@b",
      },
    })
      .toString()
      .trim();
  const work = join(root, "source");
  mkdirSync(work, { recursive: true });
  git(work, "init", "-q", "-b", "main");
  writeFileSync(join(work, "parser.ts"), "export const parse = (text: string) => text.split(',');\n");
  writeFileSync(join(work, "README.md"), "A parser.\n");
  git(work, "add", ".");
  git(work, "commit", "-q", "-m", "Fix the parser");
  const sha = git(work, "rev-parse", "HEAD");
  const mirror = join(root, "mirrors", "acme__widget.git");
  mkdirSync(join(root, "mirrors"), { recursive: true });
  git(root, "clone", "-q", "--mirror", work, mirror);
  const worktree = join(root, "worktrees", `acme__widget__7__${sha}`);
  git(mirror, "worktree", "add", "--detach", worktree, sha);
  return worktree;
}

function summary(result: CodexRunResult, home: string): string {
  const types: string[] = [];
  for (const line of result.stdout.split("\n")) {
    try {
      const event = JSON.parse(line) as {
        type?: string;
        message?: string;
        item?: { type?: string; status?: string; aggregated_output?: string };
        msg?: { type?: string; message?: string; exit_code?: number; aggregated_output?: string };
      };
      // The older form of 0.29.0: {"id": …, "msg": {"type": …}}.
      const msg = event.msg;
      if (msg !== undefined) {
        if (msg.type === "error" || msg.type === "stream_error") types.push(`${msg.type} "${msg.message}"`);
        else if (msg.type === "exec_command_end")
          types.push(`command exit ${msg.exit_code} "${(msg.aggregated_output ?? "").split("\n")[0]}"`);
        else if (msg.type !== "token_count" && msg.type !== "exec_command_output_delta") types.push(String(msg.type));
      } else if (event.type === "error") types.push(`error "${event.message}"`);
      else if (event.type === "item.completed" && event.item?.type === "command_execution")
        types.push(`command ${event.item.status} "${(event.item.aggregated_output ?? "").split("\n")[0]}"`);
      else if (event.type === "item.completed") types.push(`item ${event.item?.type}`);
      else if (event.type !== undefined && event.type !== "thread.started" && event.type !== "turn.started")
        types.push(event.type);
    } catch {
      // not an event
    }
  }
  // Each line of standard error cut short; the approval warning's "- " lines left out.
  const stderr = result.stderr
    .replaceAll(home, "<home>")
    .split("\n")
    .filter((line) => line.trim() !== "" && !line.startsWith("- "))
    .map((line) => (line.length > 70 ? `${line.slice(0, 70)}…` : line));
  return `exit ${result.code}; ${types.join(", ")}${stderr.length > 0 ? `; stderr: ${stderr.join(" / ")}` : ""}`;
}

it(
  "runs the app's Codex calls against the real agent",
  async () => {
    const standin = await startStandin();
    // A port that was just free: nothing listens there.
    const closed = await startStandin();
    const closedOrigin = closed.origin;
    await closed.close();
    mkdirSync(cache, { recursive: true });
    const launcher = join(cache, "no-namespaces");
    execFileSync("cc", ["-O2", "-o", launcher, join(repository, "bench", "no-namespaces.c")]);
    const rows: string[][] = [];
    try {
      for (version of versions) {
        const program = installCodex(version);
        const root = join(cache, "codex-runs", version);
        rmSync(root, { recursive: true, force: true });
        mkdirSync(root, { recursive: true });
        const userHome = join(root, "user");
        mkdirSync(join(userHome, ".local", "bin"), { recursive: true });
        symlinkSync(program, join(userHome, ".local", "bin", "codex"));
        // The same agent where no new namespace can be made, so its sandbox cannot start.
        const refusedHome = join(root, "user-without-namespaces");
        mkdirSync(join(refusedHome, ".local", "bin"), { recursive: true });
        writeFileSync(
          join(refusedHome, ".local", "bin", "codex"),
          `#!/bin/sh\nexec '${launcher}' '${program}' "$@"\n`,
          {
            mode: 0o755,
          },
        );
        const scratch = join(root, "codex-scratch");
        mkdirSync(scratch, { recursive: true });
        const worktree = reviewWorktree(root);
        for (const c of cases) {
          const codexHome = c.noisy ? mkdtempSync(join(tmpdir(), "kestrova-codex-home-")) : join(root, "homes", c.name);
          writeCodexHome(codexHome, standin, c, closedOrigin);
          if (c.answer !== undefined) standin.answerWith(route(c), c.answer);
          let seen: CodexRunResult | undefined;
          const host = nodeProcessHost();
          const execute: ProcessExecutor = async (request) => {
            const env: Record<string, string> = {
              ...request.env,
              CODEX_HOME: codexHome,
              KESTROVA_STANDIN_KEY: "sk-standin",
            };
            if (c.noisy) env.RUST_BACKTRACE = "1";
            if (c.signIn === "none") env.OPENAI_BASE_URL = `${standin.origin}/${route(c)}/v1`;
            if (c.signIn === "refused")
              env.CODEX_REFRESH_TOKEN_URL_OVERRIDE = `${standin.origin}/${route(c)}/oauth/token`;
            try {
              const answer = await host.execute({ ...request, env });
              seen = { code: answer.code ?? -1, signal: answer.signal, stdout: answer.stdout, stderr: answer.stderr };
              return answer;
            } catch (reason) {
              // Stopped by the app or at its time limit: what it wrote until then.
              seen = { code: -1, signal: null, stdout: host.written(), stderr: `(${String(reason)})` };
              throw reason;
            }
          };
          const runner = createCodexRunner({
            execute,
            progress: host.progress,
            cancel: host.cancel,
            homeDirectory: async () => (c.noNamespaces ? refusedHome : userHome),
            scratchDirectory: async () => scratch,
            timeLimitMs: () => 60_000,
            networkWaitLimitMs: () => 20_000,
          });
          const activity: string[] = [];
          let took: string;
          try {
            const value =
              c.call === "chat"
                ? await codexChatCall("standin-model", chat, runner.runCodexInScratch)
                : c.call === "review"
                  ? await codexReviewCall("standin-model", "low", review, (args, stdin) =>
                      runner.runCodexIn(args, worktree, stdin),
                    )
                  : await codexStructuredCall("standin-model", brief, runner.runCodexInScratch);
            took = `answer ${JSON.stringify(value)}`;
          } catch (error) {
            took = `fails: ${error instanceof Error ? error.message : String(error)}`;
          }
          expect(seen).toBeDefined();
          const shown = activity.length > 0 ? ` (shown while it ran: ${[...new Set(activity)].join(" / ")})` : "";
          rows.push([version, c.name, c.call, summary(seen!, codexHome), took + shown]);
          if (writeFixtures && (!seen!.stderr.startsWith("(") || c.unreachable)) {
            const scrub = (text: string) =>
              text
                .replaceAll(codexHome, "<codex-home>")
                .replaceAll(root, "<root>")
                .replaceAll(standin.origin, "http://127.0.0.1:<port>")
                .replaceAll(closedOrigin, "http://127.0.0.1:<closed-port>");
            mkdirSync(join(fixtureDir, version), { recursive: true });
            writeFileSync(
              join(fixtureDir, version, `${c.name}.json`),
              JSON.stringify(
                { code: seen!.code, signal: seen!.signal, stdout: scrub(seen!.stdout), stderr: scrub(seen!.stderr) },
                null,
                2,
              ) + "\n",
            );
          }
          if (c.noisy) rmSync(codexHome, { recursive: true, force: true });
        }
      }
    } finally {
      await standin.close();
    }
    console.log(
      [
        "| version | case | call | what the agent wrote | what the app took |",
        "|---|---|---|---|---|",
        ...rows.map((row) => `| ${row.map((cell) => cell.replaceAll("|", "\\|")).join(" | ")} |`),
      ].join("\n"),
    );
  },
  40 * 60_000,
);
