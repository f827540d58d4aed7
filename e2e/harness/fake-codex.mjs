#!/usr/bin/env node
// A stand-in for the Codex command-line agent, for tests. Installed as an
// executable named "codex" (see installFakeCodex in install-fake-codex.ts) in a folder
// that also holds its script and its records:
//
//   fake-codex.json   what to answer: {"answers": [answer, ...], "firstRun": k};
//                     run k + i takes answers[i], the last one again once they
//                     run out (k: the runs made before the script was written).
//   runs/<n>.json     one record per run: args, cwd, env, stdin, pid, and the
//                     pid of the helper child a hanging answer starts.
//
// An answer (every member optional):
//   message   text: printed as an "item.completed" agent_message event,
//             between the thread and turn events the real agent prints
//   messages  texts: several agent messages, in order
//   events    objects (printed as JSON lines) or texts (printed as they are),
//             after the messages
//   reconnects  how many "Reconnecting..." error notices come before the
//             messages, as the real agent writes when it retries a broken
//             stream (default 1 when the run completes with a message)
//   unfinished  true: no "turn.completed" even with exit status 0
//   stdout    raw text printed last; stderr: raw text on standard error
//   exitCode  the exit status (default 0)
//   signal    a signal name ("SIGKILL", ...) the agent ends itself with
//   hang      true: start a child in the same process group, then never end
//   echo      true: the agent message is the prompt read from standard input
//
// "codex --version" is no run: it answers "codex-cli fake" (no version, so the
// app keeps its arguments as they are), or "codex-cli <version>" from
// fake-codex-version.txt beside the script.
//
// The prompt is read from standard input when the last argument is "-", and
// then, as the real agent does, "Reading prompt from stdin..." goes to
// standard error first; the approval warning the real agent writes on every
// run follows it.
import { spawn } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const home = dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);

if (args.length === 1 && args[0] === "--version") {
  let version = "fake";
  try {
    version = readFileSync(join(home, "fake-codex-version.txt"), "utf8").trim();
  } catch {
    // no version written
  }
  process.stdout.write(`codex-cli ${version}\n`);
  process.exit(0);
}

const readsStdin = args[args.length - 1] === "-";
if (readsStdin) process.stderr.write("Reading prompt from stdin...\n");
process.stderr.write(
  [
    "WARNING: This thread is configured to ask a human for approval. `codex exec` runs non-interactively and immediately rejects approval requests it receives.",
    "- To review requests yourself, run this turn from the TUI.",
    "- To change the thread's saved reviewer, pass `--config 'approvals_reviewer=\"auto_review\"'` to `codex exec resume`.",
    "- To disable approval prompts for this and future turns, pass `--config 'approval_policy=\"never\"'` to `codex exec resume`.",
    "",
  ].join("\n"),
);
const stdin = readsStdin ? readFileSync(0, "utf8") : "";

function claimRun() {
  const runs = join(home, "runs");
  mkdirSync(runs, { recursive: true });
  for (let n = 0; ; n += 1) {
    try {
      mkdirSync(join(runs, `${n}.lock`));
      return n;
    } catch {
      // taken by an earlier or parallel run
    }
  }
}

const run = claimRun();
let script = { answers: [{}] };
try {
  script = JSON.parse(readFileSync(join(home, "fake-codex.json"), "utf8"));
} catch {
  // no script: an empty successful run
}
const answers = Array.isArray(script.answers) && script.answers.length > 0 ? script.answers : [{}];
const firstRun = Number.isInteger(script.firstRun) ? script.firstRun : 0;
const answer = answers[Math.min(Math.max(run - firstRun, 0), answers.length - 1)] ?? {};

const record = { args, cwd: process.cwd(), env: { ...process.env }, stdin, pid: process.pid };
const writeRecord = () => writeFileSync(join(home, "runs", `${run}.json`), JSON.stringify(record));

const lines = [];
const event = (value) => lines.push(JSON.stringify(value));
event({ type: "thread.started", thread_id: `fake-thread-${run}` });
event({ type: "turn.started" });
const messages = [
  ...(Array.isArray(answer.messages) ? answer.messages : []),
  ...(typeof answer.message === "string" ? [answer.message] : []),
  ...(answer.echo ? [stdin] : []),
];
const completes = !answer.hang && !answer.signal && !answer.unfinished && (answer.exitCode ?? 0) === 0;
const reconnects = Number.isInteger(answer.reconnects) ? answer.reconnects : completes && messages.length > 0 ? 1 : 0;
for (let attempt = 1; attempt <= reconnects; attempt += 1) {
  event({
    type: "error",
    message: `Reconnecting... ${attempt}/5 (stream disconnected before completion: stream closed before response.completed)`,
  });
}
messages.forEach((text, index) =>
  event({ type: "item.completed", item: { id: `item_${index}`, type: "agent_message", text } }),
);
for (const entry of Array.isArray(answer.events) ? answer.events : []) {
  lines.push(typeof entry === "string" ? entry : JSON.stringify(entry));
}
if (!answer.hang && !answer.signal && !answer.unfinished && (answer.exitCode ?? 0) === 0)
  event({ type: "turn.completed", usage: {} });

process.stdout.write(lines.join("\n") + "\n");
if (typeof answer.stdout === "string") process.stdout.write(answer.stdout);
if (typeof answer.stderr === "string") process.stderr.write(answer.stderr);

if (answer.hang) {
  const helper = spawn(process.execPath, ["-e", "setInterval(() => {}, 60000)"], { stdio: "ignore" });
  record.childPid = helper.pid;
  writeRecord();
  setInterval(() => {}, 60000);
} else {
  writeRecord();
  if (answer.signal) {
    process.kill(process.pid, answer.signal);
    setInterval(() => {}, 1000);
  } else {
    process.exitCode = answer.exitCode ?? 0;
  }
}
