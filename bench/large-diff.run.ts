// On demand: npx vitest run --config bench/vitest.config.ts large-diff
// A pull request whose one file is one line of 95 MiB of a control byte (not
// NUL, so git diffs it as text), on real git in a local bare repository. Prints
// what the mirror diff hands across from the host: the largest answer and the
// sum, each as it crosses (escaped), beside what the whole `git diff` comes to
// that way (what one answer carried before the diff was read in bounds), and
// the time the diff took. KESTROVA_LARGE_DIFF_MIB sets the file's size.

import { afterAll, expect, it } from "vitest";
import { createRunGit, type ProcessExecute } from "../web/review/git";
import { crossingSize, mirrorsOf } from "../web/review/mirrors";
import { createGitFixture } from "../web/review/testing/git-fixture";

const mebibytes = Number(process.env.KESTROVA_LARGE_DIFF_MIB ?? 95);
const fixture = createGitFixture("acme/widget");

afterAll(() => fixture.cleanup());

it("reads a pull request with a 95 MiB control-byte file within its bounds", async () => {
  fixture.commit("base", { "README.md": "widgets\n" });
  fixture.push("main");
  fixture.git(["checkout", "-q", "-b", "generated"]);
  const head = fixture.commit("generated", {
    "gen/blob.txt": "\u0001".repeat(mebibytes << 20) + "\n",
    "src/a.ts": "export const a = 1;\n",
  });
  fixture.push("generated", 9);

  const answers: number[] = [];
  const execute: ProcessExecute = async (program, args, options) => {
    const outcome = await fixture.execute(program, args, options);
    answers.push(crossingSize(outcome.stdout) + crossingSize(outcome.stderr));
    return outcome;
  };
  const mirrors = mirrorsOf({
    runGit: createRunGit(execute, async () => ({ PATH: "/usr/bin:/bin" })),
    hostAvailable: () => true,
    appDataDir: async () => fixture.appData,
    hostCommand: async () => null as never,
    warn: (message, error) => console.warn(message, error),
  });
  const mirror = await mirrors.prepareMirror(
    { repository_full_name: "acme/widget", number: 9, latest_commit_sha: head, base_ref: "main" },
    { token: "t" },
  );
  answers.length = 0;
  const started = performance.now();
  const files = await mirrors.mirrorDiff(mirror!);
  const seconds = (performance.now() - started) / 1000;
  expect(files?.find((file) => file.path === "gen/blob.txt")?.tooLarge).toBe(true);

  const whole = (
    await fixture.execute("git", ["-C", mirror!.dir, "diff", "--no-color", `${mirror!.baseRange}...${head}`])
  ).stdout;
  const mib = (bytes: number) => `${(bytes / (1 << 20)).toFixed(1)} MiB`;
  console.log(
    [
      `file: ${mebibytes} MiB of U+0001 on one line`,
      `whole git diff as one answer (before): ${mib(crossingSize(whole))}`,
      `mirror diff answers (after): ${answers.length}, largest ${mib(Math.max(...answers))}, sum ${mib(answers.reduce((a, b) => a + b, 0))}`,
      `mirror diff took ${seconds.toFixed(2)} s`,
    ].join("\n"),
  );
});
