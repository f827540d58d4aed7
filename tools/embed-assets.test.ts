import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { brotliDecompressSync } from "node:zlib";
import { afterAll, describe, expect, it } from "vitest";
import { assetPathHash, buildPerfectHash, embed, scriptHashSource } from "./embed-assets.mjs";

const work = mkdtempSync(join(tmpdir(), "embed-assets-"));
afterAll(() => rmSync(work, { recursive: true, force: true }));

function lookup(table: ReturnType<typeof buildPerfectHash>, key: string): number {
  const bytes = Buffer.from(key, "utf8");
  const seed = table.seeds[assetPathHash(bytes, 0) % table.bucketCount]!;
  return table.slots[assetPathHash(bytes, seed) % table.slotCount]!;
}

describe("the perfect hash", () => {
  it.each([0, 1, 2, 7, 325, 4000])("sends each of %i paths to a slot of its own", (n) => {
    const keys = Array.from({ length: n }, (_, i) => `/assets/grammar-${i}-${(i * 7919) % 1000}.js`);
    const table = buildPerfectHash(keys);
    keys.forEach((k, i) => expect(lookup(table, k)).toBe(i));
    expect(new Set(table.slots.filter((s) => s >= 0)).size).toBe(n);
  });

  // The same values are checked against host/shell/assets/asset_table.cpp.
  it.each([
    ["/index.html", 0, 528702661],
    ["/assets/app.js", 5, 3395685571],
    ["", 0, 2872998923],
    ["\u00e9", 3, 3356961707],
  ])("hashes %j with seed %i to %i, as the host does", (path, seed, expected) => {
    expect(assetPathHash(Buffer.from(path, "utf8"), seed)).toBe(expected);
  });
});

describe("embedding a web build", () => {
  it("stores each distinct body once, compressed, with one hash per script", () => {
    const dist = join(work, "dist");
    mkdirSync(join(dist, "assets"), { recursive: true });
    writeFileSync(join(dist, "index.html"), "<!doctype html><title>x</title>");
    writeFileSync(join(dist, "assets", "a.js"), "export {};\n");
    writeFileSync(join(dist, "assets", "b.js"), "export const b = 1;\n");
    writeFileSync(join(dist, "logo.png"), "PNG");
    writeFileSync(join(dist, "assets", "logo-x.png"), "PNG");
    const out = join(work, "gen", "assets.cpp");
    const summary = embed({ dist, out, name: "test_assets", quality: 4 });
    expect(summary).toMatchObject({ entries: 5, bodies: 4, scripts: 2 });

    const cpp = readFileSync(out, "utf8");
    const blob = readFileSync(out.replace(/\.cpp$/, ".bin"));
    expect(cpp).toContain(".incbin");
    for (const [file, body] of [
      ["a.js", "export {};\n"],
      ["b.js", "export const b = 1;\n"],
    ] as const) {
      expect(cpp).toContain(`${scriptHashSource(Buffer.from(body))}"sv`);
      const row = new RegExp(`\\{"/assets/${file.replace(".", "\\.")}"sv, (\\d+)u, (\\d+)u, (\\d+)u\\}`).exec(cpp)!;
      const [offset, size] = [Number(row[1]), Number(row[2])];
      expect(brotliDecompressSync(blob.subarray(offset, offset + size)).toString()).toBe(body);
    }
    const logo = /\{"\/logo\.png"sv, (\d+)u/.exec(cpp)![1];
    const logoX = /\{"\/assets\/logo-x\.png"sv, (\d+)u/.exec(cpp)![1];
    expect(logo).toBe(logoX);
  });

  it("writes the empty-input digest in the policy's form", () => {
    expect(scriptHashSource(Buffer.alloc(0))).toBe("'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  });
});
