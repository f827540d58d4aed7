// The page's floors, ground first: each folder's code imports only its own
// folder and the floors below it. Only the code itself counts; tests and their
// fixtures may reach across.

import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const web = resolve(dirname(fileURLToPath(import.meta.url)), "..");

const floors = [
  "host",
  "turn",
  "store",
  "tray",
  "github",
  "ai",
  "review",
  "data-layer",
  "hooks",
  "views",
  "app",
  "main",
  "boot",
] as const;

function sourceFiles(folder: string): string[] {
  if (folder === "main") return ["main.tsx"];
  if (folder === "boot") return ["boot.ts"];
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

function floorOf(target: string): number {
  const top = target.split("/")[0]!.replace(/\.tsx?$/, "");
  return floors.indexOf(top as (typeof floors)[number]);
}

describe("the page's import direction", () => {
  it.each(floors.map((folder, floor) => ({ folder, floor })))(
    "$folder imports only its own folder and what lies below it",
    ({ folder, floor }) => {
      const wrong: string[] = [];
      for (const file of sourceFiles(folder)) {
        for (const target of importsOf(file).targets) {
          if (floorOf(target) > floor) wrong.push(`${file} → ${target}`);
        }
      }
      expect(wrong).toEqual([]);
    },
  );

  // The client stores beside the model write their warnings to the log; the
  // model itself is pure.
  it("the reviewer-turn model imports nothing else of the page", () => {
    const clientStores = ["turn/browser-storage.ts", "turn/board-filter.ts", "turn/experimental-features.ts"];
    const wrong = sourceFiles("turn")
      .filter((file) => !clientStores.includes(file))
      .flatMap((file) =>
        importsOf(file)
          .targets.filter((target) => !target.startsWith("turn/"))
          .map((t) => `${file} → ${t}`),
      );
    expect(wrong).toEqual([]);
  });

  it("knows every folder of the page", () => {
    const folders = readdirSync(web, { withFileTypes: true })
      .filter((entry) => entry.isDirectory() && !["assets", "public"].includes(entry.name))
      .map((entry) => entry.name);
    expect(folders.filter((name) => !floors.includes(name as (typeof floors)[number]))).toEqual([]);
  });

  // The domain folders take the host port from their environment; only the
  // binding that makes the environment, and the floors above it, take the page's own.
  it("reaches the host only through the port the environment carries", () => {
    const callers = ["turn", "store", "tray", "github", "ai", "review"]
      .flatMap(sourceFiles)
      .filter((file) => importsOf(file).names.some((name) => ["pageHost", "createHostPort"].includes(name)));
    expect(callers).toEqual([]);
  });
});
