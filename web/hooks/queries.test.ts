// Every data-layer read has its query option in queries.ts: an observer that
// writes its own key and function beside it is a second definition, which
// drifts (a retry, a stale time) from the first.

import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const web = resolve(dirname(fileURLToPath(import.meta.url)), "..");

function pageCode(): string[] {
  return readdirSync(web, { recursive: true, encoding: "utf8" }).filter(
    (name) =>
      /\.tsx?$/.test(name) &&
      !/\.test\.tsx?$/.test(name) &&
      !name.split("/").includes("testing") &&
      !name.split("/").includes("node_modules"),
  );
}

describe("the query definitions", () => {
  it("are written in hooks/queries.ts only", () => {
    const elsewhere = pageCode().filter(
      (name) => name !== "hooks/queries.ts" && /\bqueryFn\s*:/.test(readFileSync(join(web, name), "utf8")),
    );
    expect(elsewhere).toEqual([]);
  });

  it("name each key once", () => {
    const text = readFileSync(join(web, "hooks/queries.ts"), "utf8");
    const keys = [...text.matchAll(/queryKey: queryKeys\.(\w+)\(/g)].map((match) => match[1]);
    expect(keys.length).toBeGreaterThan(0);
    expect(keys).toEqual([...new Set(keys)]);
  });
});
