// Review data for the code-review panel mounted through the automation hooks,
// shared by the end-to-end tests and the benchmarks.

/** Picks the navigator's conversation at the index given as the script's argument, as the user's choice would. */
export const chooseConversationScript = `const select = document.querySelector('select[aria-label="Jump to review conversation"]');
   select.value = String(arguments[0]);
   select.dispatchEvent(new Event('change', { bubbles: true }));`;

// Long files far apart, most of their rows laid out only when they come near
// the view: a jump there is measured against placeholder heights first.
export function farReviewDiff() {
  const patchOf = (lines: number, seed: number) => {
    const out = [`@@ -1,${lines} +1,${lines} @@`];
    for (let at = 1; at <= lines; at += 1) {
      const code = `export const value${seed}_${at} = compute(${at}, "text ${seed}");`;
      out.push(at % 7 === 3 ? `+${code}` : ` ${code}`);
    }
    return out.join("\n");
  };
  const files = Array.from({ length: 40 }, (_, index) => ({
    path: `src/module-${index}.ts`,
    status: "modified",
    additions: 1,
    deletions: 0,
    patch: patchOf(index % 4 === 1 ? 900 : 30, index),
  }));
  const far = [1, 5, 9, 13, 17, 21, 25, 29, 33, 37, 39];
  const reviewThreads = far.map((index) => ({
    id: `T${index}`,
    isResolved: false,
    isOutdated: false,
    filePath: files[index]!.path,
    line: index % 4 === 1 ? 850 : 20,
    side: "new",
    comments: [{ id: `c${index}`, authorLogin: "hubot", body: "Is this right?", createdAt: "2024-05-01T00:00:00Z" }],
  }));
  const findings = far.map((index) => ({
    title: `Finding in module ${index}`,
    body: "A finding.",
    priority: "medium",
    confidence: 0.7,
    category: "performance",
    location: {
      filePath: files[index]!.path,
      lineStart: index % 4 === 1 ? 600 : 10,
      lineEnd: index % 4 === 1 ? 600 : 10,
      side: "new",
    },
  }));
  const run = {
    reviewer: "codex",
    model: "gpt-5.5",
    effort: "high",
    headSha: "0123456789abcdef",
    generatedAt: "2024-05-01T00:00:00Z",
    content: { overallCorrectness: "correct", overallExplanation: "Fine.", overallConfidence: 0.8, findings },
    staleReason: null,
    isStale: false,
  };
  // The navigator lists the threads first, then the findings.
  const anchors = [
    ...far.map((index) => `github-review-thread-T${index}`),
    ...far.map((index, at) => `ai-review-comment-${at}-src-module-${index}-ts-${findings[at]!.location.lineStart}`),
  ];
  return { run, diff: { headSha: "0123456789abcdef", files, reviewThreads }, anchors };
}

function syntheticPatch(lines: number, seed: number): string {
  const out = [`@@ -1,${lines} +1,${lines} @@`];
  for (let at = 0; at < lines; at += 1) {
    const code = `export const value${seed}_${at} = compute(${at}, "text ${seed}") + ${at % 7};`;
    if (at % 9 === 3) out.push(`-${code}`, `+${code.replace("compute", "computeFast")}`);
    else out.push(` ${code}`);
  }
  return out.join("\n");
}

/** 300 changed files, one of them 5,000 lines long, with three GitHub threads. */
export function largeReviewDiff() {
  const files = Array.from({ length: 300 }, (_, index) => {
    const lines = index === 150 ? 5000 : 12;
    return {
      path: `src/module-${index}/file-${index}.ts`,
      status: "modified",
      additions: 2,
      deletions: 2,
      patch: syntheticPatch(lines, index),
    };
  });
  const reviewThreads = [0, 150, 299].map((index) => ({
    id: `T${index}`,
    isResolved: false,
    isOutdated: false,
    filePath: files[index]!.path,
    line: 4,
    side: "new",
    comments: [{ id: `c${index}`, authorLogin: "hubot", body: "Is this *right*?", createdAt: "2024-05-01T00:00:00Z" }],
  }));
  return { headSha: "0123456789abcdef", files, reviewThreads };
}

/** Three findings on the large diff. */
export const largeReviewRun = {
  reviewer: "codex",
  model: "gpt-5-codex",
  effort: "high",
  headSha: "0123456789abcdef",
  generatedAt: "2024-05-01T00:00:00Z",
  content: {
    overallCorrectness: "correct",
    overallExplanation: "Looks fine.",
    overallConfidence: 0.8,
    findings: [10, 150, 200].map((index) => ({
      title: `Finding ${index}`,
      body: "A **finding**.",
      priority: "medium",
      confidence: 0.7,
      category: "performance",
      location: { filePath: `src/module-${index}/file-${index}.ts`, lineStart: 4, lineEnd: 4, side: "new" },
    })),
  },
  staleReason: null,
  isStale: false,
};
