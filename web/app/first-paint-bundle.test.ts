// What the page evaluates before its first render, from a real production
// build of the page: the start page's script, which paints the markup's frame
// before anything else, then the app's chunk it imports and every chunk that
// one imports statically. Markdown, the schema validator, code review and the
// routes other than the dashboard load on first use.
import { fileURLToPath } from "node:url";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { build, type Rollup } from "vite";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

type Chunk = Rollup.OutputChunk;

let chunks: Chunk[] = [];
let startScript: Chunk | undefined;
let firstPaint: Chunk[] = [];
const outDir = mkdtempSync(join(tmpdir(), "kestrova-bundle-"));

beforeAll(async () => {
  const result = await build({
    configFile: fileURLToPath(new URL("../vite.config.ts", import.meta.url)),
    logLevel: "silent",
    build: { write: false, outDir },
  });
  const outputs = (Array.isArray(result) ? result : [result]) as Rollup.RollupOutput[];
  chunks = outputs.flatMap((output) => output.output.filter((item): item is Chunk => item.type === "chunk"));
  const byFile = new Map(chunks.map((chunk) => [chunk.fileName, chunk]));
  // The start page's one script.
  startScript = chunks.find((chunk) => chunk.isEntry && chunk.facadeModuleId?.endsWith("/web/index.html"));
  if (!startScript) throw new Error("no entry chunk for the start page");
  const app = chunks.find((chunk) => chunk.facadeModuleId?.endsWith("/web/main.tsx"));
  if (!app) throw new Error("no chunk for the app");
  const seen = new Set<string>();
  const queue = [startScript.fileName, app.fileName];
  for (let next = queue.pop(); next !== undefined; next = queue.pop()) {
    if (seen.has(next)) continue;
    seen.add(next);
    queue.push(...(byFile.get(next)?.imports ?? []));
  }
  firstPaint = [...seen].map((file) => byFile.get(file)!);
}, 120_000);

afterAll(() => rmSync(outDir, { recursive: true, force: true }));

const modulesOf = (list: Chunk[]) =>
  list.flatMap((chunk) => Object.keys(chunk.modules).map((id) => id.replaceAll("\\", "/")));

describe("the start page's script", () => {
  it("imports nothing before the page has painted, and loads the app after", () => {
    expect(startScript?.imports).toEqual([]);
    expect(startScript?.dynamicImports).toContain(
      chunks.find((chunk) => chunk.facadeModuleId?.endsWith("/web/main.tsx"))?.fileName,
    );
    expect(modulesOf([startScript!]).filter((id) => /\/node_modules\/(react|react-dom)\//.test(id))).toEqual([]);
  });
});

describe("the chunks evaluated before the first render", () => {
  it("hold React, the router, the frame and the dashboard", () => {
    const modules = modulesOf(firstPaint);
    for (const needed of [
      /\/node_modules\/react-dom\//,
      /\/node_modules\/@tanstack\/react-router\//,
      /\/web\/app\/root-layout\.tsx$/,
      /\/web\/views\/dashboard\/dashboard-page\.tsx$/,
    ]) {
      expect(
        modules.some((id) => needed.test(id)),
        String(needed),
      ).toBe(true);
    }
  });

  it.each([
    [
      "the Markdown renderer",
      /\/node_modules\/(react-markdown|remark-[\w-]+|rehype-[\w-]+|micromark[\w-]*|mdast-[\w-]+)\//,
    ],
    ["the HTML parser", /\/node_modules\/parse5\//],
    ["the schema validator", /\/node_modules\/zod\//],
    ["the code-review panel", /\/web\/views\/pull-request\/code-review\//],
    ["the detail view", /\/web\/views\/pull-request\/pull-request-detail-(view|page)\.tsx$/],
    ["the settings page", /\/web\/views\/settings\//],
    ["the onboarding view", /\/web\/views\/onboarding\//],
    // The connection rules are pure text checks the frame's links share with the store.
    ["the data layer", /\/web\/(store\/(?!settings\/github-connection\.ts$)|data-layer\/module\.ts$)/],
    ["the GitHub client", /\/node_modules\/@octokit\//],
  ])("leave out %s", (_what, pattern) => {
    expect(modulesOf(firstPaint).filter((id) => pattern.test(id))).toEqual([]);
  });

  it("keep React out of the Markdown renderer's chunk", () => {
    const markdown = chunks.filter((chunk) =>
      modulesOf([chunk]).some((id) => /\/node_modules\/react-markdown\//.test(id)),
    );
    expect(markdown).toHaveLength(1);
    expect(modulesOf(markdown).filter((id) => /\/node_modules\/(react|react-dom|scheduler)\//.test(id))).toEqual([]);
  });
});
