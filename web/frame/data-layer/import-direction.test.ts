// The data layer's import direction: turn ← store ← github (sync) ← the
// data-layer module ← views. Only the code itself counts; tests and their
// fixtures may reach across.

import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const web = resolve(dirname(fileURLToPath(import.meta.url)), "../..");

function sourceFiles(folder: string): string[] {
  return readdirSync(join(web, folder), { recursive: true, encoding: "utf8" })
    .filter((name) => /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) && !name.split("/").includes("testing"))
    .map((name) => `${folder}/${name}`);
}

/** The page files (relative to web/, without extension) that `file` imports, and its imported names. */
function importsOf(file: string): { targets: string[]; names: string[] } {
  const text = readFileSync(join(web, file), "utf8");
  const targets: string[] = [];
  const names: string[] = [];
  for (const match of text.matchAll(/import\s+(?:type\s+)?([^;]*?)\s*from\s*"(\.[^"]*)"|import\("(\.[^"]*)"\)/g)) {
    const specifier = match[2] ?? match[3]!;
    targets.push(relative(web, resolve(join(web, dirname(file)), specifier)));
    if (match[1]) names.push(...(match[1].match(/[A-Za-z_$][\w$]*/g) ?? []));
  }
  return { targets, names };
}

const layers = [
  { folder: "turn", allowed: (target: string) => target.startsWith("turn/") },
  {
    folder: "store",
    allowed: (target: string) => !target.startsWith("github/") || target === "github/snapshot",
  },
  { folder: "github", allowed: () => true },
];

const above = ["frame/data-layer", "views", "main", "ai", "review"];

// The page's own hooks and client stores sit beside the model they serve
// (board hooks and stores in turn/, the sync scheduler in github/scheduler/)
// but belong to the main interface: they call the data layer through its
// wrappers, so the direction does not bind them.
function isMainInterfaceFile(file: string): boolean {
  const name = file.split("/").pop()!;
  return (
    file.startsWith("github/scheduler/") ||
    name.startsWith("use-") ||
    ["turn/browser-storage.ts", "turn/board-filter.ts", "turn/experimental-features.ts"].includes(file)
  );
}

describe("the data layer's import direction", () => {
  it.each(layers)("$folder imports only what lies below it", ({ folder, allowed }) => {
    const wrong: string[] = [];
    for (const file of sourceFiles(folder).filter((file) => !isMainInterfaceFile(file))) {
      for (const target of importsOf(file).targets) {
        if (!allowed(target) || above.some((layer) => target === layer || target.startsWith(`${layer}/`))) {
          wrong.push(`${file} → ${target}`);
        }
      }
    }
    expect(wrong).toEqual([]);
  });

  it("reaches invokeHost only through hostCall", () => {
    const callers = ["turn", "store", "github", "frame/data-layer"]
      .flatMap(sourceFiles)
      .filter((file) => importsOf(file).names.includes("invokeHost"));
    expect(callers).toEqual([]);
  });
});
