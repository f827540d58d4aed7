#!/usr/bin/env node
// Compiles a web build into the executable: every file Brotli-compressed into
// one blob (identical files share a body), a perfect-hash table from path to
// body, and the CSP source of every script ("'sha256-<base64>'").
//
//   node tools/embed-assets.mjs --dist DIR --out FILE.cpp --name FUNCTION
//        [--extra NAME=FILE ...] [--quality 0-11]
//
// Writes FILE.cpp and FILE.bin; the .cpp pulls the .bin in with .incbin, so
// megabytes of assets cost the compiler nothing. The lookup and the hash live
// in host/shell/assets/asset_table.cpp and must match assetPathHash below.
import { createHash } from "node:crypto";
import { mkdirSync, readFileSync, readdirSync, statSync, writeFileSync } from "node:fs";
import { dirname, join, relative, resolve, sep } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";

export function assetPathHash(bytes, seed) {
  let h = (0x811c9dc5 ^ Math.imul(seed, 0x9e3779b1)) >>> 0;
  for (const b of bytes) {
    h ^= b;
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  h ^= h >>> 16;
  h = Math.imul(h, 0x85ebca6b) >>> 0;
  h ^= h >>> 13;
  h = Math.imul(h, 0xc2b2ae35) >>> 0;
  h ^= h >>> 16;
  return h >>> 0;
}

// Hash and displace: keys go to buckets by seed 0; each bucket, largest
// first, searches a seed that sends all its keys to free slots.
export function buildPerfectHash(keys) {
  const n = keys.length;
  const bucketCount = Math.max(1, Math.ceil(n / 3));
  const slotCount = Math.max(1, n + Math.ceil(n / 4));
  const bytes = keys.map((k) => Buffer.from(k, "utf8"));
  const buckets = Array.from({ length: bucketCount }, () => []);
  bytes.forEach((b, i) => buckets[assetPathHash(b, 0) % bucketCount].push(i));
  const order = buckets.map((_, i) => i).sort((a, b) => buckets[b].length - buckets[a].length || a - b);
  const seeds = new Array(bucketCount).fill(0);
  const slots = new Array(slotCount).fill(-1);
  for (const bi of order) {
    const members = buckets[bi];
    if (members.length === 0) continue;
    for (let seed = 1; ; seed++) {
      if (seed > 10_000_000) throw new Error("no perfect hash found");
      const taken = new Set();
      let ok = true;
      for (const m of members) {
        const s = assetPathHash(bytes[m], seed) % slotCount;
        if (slots[s] !== -1 || taken.has(s)) {
          ok = false;
          break;
        }
        taken.add(s);
      }
      if (!ok) continue;
      for (const m of members) slots[assetPathHash(bytes[m], seed) % slotCount] = m;
      seeds[bi] = seed;
      break;
    }
  }
  return { seeds, slots, bucketCount, slotCount };
}

export function scriptHashSource(bytes) {
  return `'sha256-${createHash("sha256").update(bytes).digest("base64")}'`;
}

function listFiles(root) {
  const out = [];
  const walk = (dir) => {
    for (const name of readdirSync(dir).sort()) {
      const full = join(dir, name);
      const st = statSync(full);
      if (st.isDirectory()) walk(full);
      else if (st.isFile()) out.push(full);
    }
  };
  walk(root);
  return out;
}

function cString(text) {
  let out = '"';
  for (const b of Buffer.from(text, "utf8")) {
    if (b === 0x22 || b === 0x5c) out += "\\" + String.fromCharCode(b);
    else if (b >= 0x20 && b < 0x7f && b !== 0x3f) out += String.fromCharCode(b);
    else out += "\\" + b.toString(8).padStart(3, "0");
  }
  return out + '"';
}

function compress(bytes, quality) {
  return brotliCompressSync(bytes, {
    params: {
      [constants.BROTLI_PARAM_QUALITY]: quality,
      [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length,
      [constants.BROTLI_PARAM_LGWIN]: 22,
    },
  });
}

export function embed({ dist, out, name, extras = [], quality = 11 }) {
  if (!/^[A-Za-z_][A-Za-z0-9_]*$/.test(name)) throw new Error(`bad function name ${name}`);
  const files = dist ? listFiles(dist) : [];
  const chunks = [];
  let offset = 0;
  const bodies = new Map();
  const entries = [];
  const hashes = [];
  for (const file of files) {
    const path = "/" + relative(dist, file).split(sep).join("/");
    const bytes = readFileSync(file);
    const digest = createHash("sha256").update(bytes).digest("hex");
    let body = bodies.get(digest);
    if (!body) {
      const packed = compress(bytes, quality);
      body = { offset, size: packed.length };
      chunks.push(packed);
      offset += packed.length;
      bodies.set(digest, body);
    }
    entries.push({ path, ...body, original: bytes.length });
    if (path.endsWith(".js")) hashes.push(scriptHashSource(bytes));
  }
  const extraRecords = [];
  for (const { name: extraName, file } of extras) {
    if (!/^[A-Za-z_][A-Za-z0-9_]*$/.test(extraName)) throw new Error(`bad extra name ${extraName}`);
    const bytes = readFileSync(file);
    extraRecords.push({ name: extraName, offset, size: bytes.length });
    chunks.push(bytes);
    offset += bytes.length;
  }
  const blob = Buffer.concat(chunks.length ? chunks : [Buffer.alloc(1)]);
  const ph = buildPerfectHash(entries.map((e) => e.path));
  const blobFile = out.replace(/\.cpp$/, "") + ".bin";
  const symbol = `kestrova_blob_${name}`;

  const lines = [];
  lines.push("// Generated by tools/embed-assets.mjs from the web build; do not edit.");
  lines.push("#include <cstdint>");
  lines.push("#include <string_view>");
  lines.push('#include "shell/assets/asset_table.h"');
  lines.push("");
  lines.push("__asm__(");
  lines.push('    ".section .rodata\\n"');
  lines.push(`    ".global ${symbol}\\n"`);
  lines.push(`    ".hidden ${symbol}\\n"`);
  lines.push(`    ".type ${symbol}, @object\\n"`);
  lines.push('    ".balign 16\\n"');
  lines.push(`    "${symbol}:\\n"`);
  lines.push(`    ".incbin " ${JSON.stringify(JSON.stringify(resolve(blobFile)))} "\\n"`);
  lines.push(`    ".size ${symbol}, ${blob.length}\\n"`);
  lines.push('    ".previous\\n");');
  lines.push(`extern "C" const unsigned char ${symbol}[];`);
  lines.push("");
  lines.push("namespace kestrova::generated {");
  lines.push("namespace {");
  lines.push("using kestrova::shell::AssetEntry;");
  lines.push("using namespace std::string_view_literals;");
  const entryLines = entries.map((e) => `    {${cString(e.path)}sv, ${e.offset}u, ${e.size}u, ${e.original}u},`);
  lines.push(`const AssetEntry kEntries[${Math.max(1, entries.length)}] = {`);
  lines.push(...(entryLines.length ? entryLines : ["    {},"]));
  lines.push("};");
  lines.push(`const std::uint32_t kSeeds[${ph.bucketCount}] = {${ph.seeds.join(", ")}};`);
  lines.push(`const std::int32_t kSlots[${ph.slotCount}] = {${ph.slots.join(", ")}};`);
  lines.push(`const std::string_view kScriptHashes[${Math.max(1, hashes.length)}] = {`);
  lines.push(...(hashes.length ? hashes.map((h) => `    ${cString(h)}sv,`) : ["    {},"]));
  lines.push("};");
  lines.push("}  // namespace");
  lines.push("");
  lines.push(`const shell::AssetTable& ${name}() {`);
  lines.push("  static const shell::AssetTable table{");
  lines.push(`      ${symbol}, kEntries, ${entries.length}, kSeeds, ${ph.bucketCount}, kSlots, ${ph.slotCount},`);
  lines.push(`      kScriptHashes, ${hashes.length}};`);
  lines.push("  return table;");
  lines.push("}");
  for (const x of extraRecords) {
    lines.push("");
    lines.push(`std::string_view ${x.name}() {`);
    lines.push(`  return {reinterpret_cast<const char*>(${symbol}) + ${x.offset}, ${x.size}};`);
    lines.push("}");
  }
  lines.push("");
  lines.push("}  // namespace kestrova::generated");
  lines.push("");

  mkdirSync(dirname(resolve(out)), { recursive: true });
  writeFileSync(blobFile, blob);
  writeFileSync(out, lines.join("\n"));
  return { entries: entries.length, bodies: bodies.size, compressed: offset, scripts: hashes.length };
}

function parseArgs(argv) {
  const opts = { extras: [], quality: 11 };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const next = () => {
      const v = argv[++i];
      if (v === undefined) throw new Error(`${a} needs a value`);
      return v;
    };
    if (a === "--dist") opts.dist = next();
    else if (a === "--out") opts.out = next();
    else if (a === "--name") opts.name = next();
    else if (a === "--quality") opts.quality = Number(next());
    else if (a === "--extra") {
      const [n, ...rest] = next().split("=");
      opts.extras.push({ name: n, file: rest.join("=") });
    } else if (a === "--empty") opts.dist = undefined;
    else throw new Error(`unknown option ${a}`);
  }
  if (!opts.out || !opts.name) throw new Error("--out and --name are required");
  return opts;
}

if (import.meta.url === `file://${process.argv[1]}`) {
  try {
    const summary = embed(parseArgs(process.argv.slice(2)));
    console.log(
      `embedded ${summary.entries} files (${summary.bodies} bodies, ${summary.compressed} compressed bytes, ${summary.scripts} scripts)`,
    );
  } catch (error) {
    console.error(`embed-assets: ${error instanceof Error ? error.message : String(error)}`);
    process.exit(1);
  }
}
