import { describe, expect, it } from "vitest";
import { makePullRequestId, pullRequestNodeId, stableId, toSqlBool, trimOrUndefined } from "./ids";

describe("stableId", () => {
  it.each([
    // the worked example of an account key
    { key: "github-account:abc", id: "00000000-0000-5000-9822-5cfb3068b9fe" },
    // the empty key is the offset basis itself
    { key: "", id: "00000000-0000-5000-8bf2-9ce484222325" },
    // published FNV-1a 64 test values: "a" af63dc4c8601ec8c, "foobar" 85944171f73967e8
    { key: "a", id: "00000000-0000-5000-af63-dc4c8601ec8c" },
    { key: "foobar", id: "00000000-0000-5000-8594-4171f73967e8" },
    // "fo" hashes to 08985907b541d342: a top byte below 0x40 still gets the variant bits
    { key: "fo", id: "00000000-0000-5000-8898-5907b541d342" },
    // U+1F600 is one code point, not two UTF-16 units or four UTF-8 bytes
    { key: "x\u{1F600}", id: "00000000-0000-5000-8aba-d807b8975ee5" },
  ])("maps $key to $id", ({ key, id }) => {
    expect(stableId(key)).toBe(id);
  });

  // The hash as its definition states it, on BigInt: the stored ids must never change.
  function referenceId(key: string): string {
    let hash = 0xcbf29ce484222325n;
    for (const character of key) {
      hash = BigInt.asUintN(64, (hash ^ BigInt(character.codePointAt(0)!)) * 0x100000001b3n);
    }
    const hex = hash.toString(16).padStart(16, "0");
    const variant = ((parseInt(hex.slice(0, 2), 16) & 0x3f) | 0x80).toString(16);
    return `00000000-0000-5000-${variant}${hex.slice(2, 4)}-${hex.slice(4)}`;
  }

  it.each([
    [
      "keys of every table",
      ["github-account:octo-cat", "review-request:github:a~b:12:bob", "thread-participant:PRRT_x:zoë"],
    ],
    ["astral and lone surrogate code points", ["\u{10FFFF}\u{1F600}z", "a\uD800b", "\uDC00", "\u{FFFF}\u{10000}"]],
    [
      "many generated keys",
      Array.from({ length: 500 }, (_, n) => `k:${n}:${String.fromCodePoint((n * 7919) % 0x10ffff)}`),
    ],
  ])("computes %s exactly as the 64-bit definition", (_name, keys) => {
    for (const key of keys) expect(stableId(key)).toBe(referenceId(key));
  });

  it("keeps letter case apart and always has the UUID shape", () => {
    expect(stableId("github-account:abc")).not.toBe(stableId("github-account:ABC"));
    const shape = /^00000000-0000-5000-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
    for (let n = 0; n < 200; n += 1) expect(stableId(`board-item:default-board:github:o~r:${n}`)).toMatch(shape);
  });
});

describe("pull request identifiers", () => {
  it.each([
    { fullName: "owner/repo", number: 7, id: "github:owner~repo:7" },
    { fullName: "my-org/my.repo", number: 1234, id: "github:my-org~my.repo:1234" },
  ])("makePullRequestId($fullName, $number) is $id", ({ fullName, number, id }) => {
    expect(makePullRequestId(fullName, number)).toBe(id);
  });

  const repository = { full_name: "owner/repo" };
  it.each([
    { name: "the node id", pull: { node_id: "PR_kwDO", id: 99, number: 7 }, nodeId: "PR_kwDO" },
    { name: "the numeric id without a node id", pull: { id: 99, number: 7 }, nodeId: "99" },
    { name: "the numeric id for an empty node id", pull: { node_id: "", id: 99, number: 7 }, nodeId: "99" },
    { name: "the repository and number for id 0", pull: { id: 0, number: 7 }, nodeId: "pull-request:owner/repo:7" },
    { name: "number 0 when the number is missing", pull: {}, nodeId: "pull-request:owner/repo:0" },
  ])("pullRequestNodeId takes $name", ({ pull, nodeId }) => {
    expect(pullRequestNodeId({ repository, pull_request: pull })).toBe(nodeId);
  });
});

describe("value helpers", () => {
  it.each([
    [true, 1],
    [1, 1],
    ["yes", 1],
    [false, 0],
    [0, 0],
    [null, 0],
    [undefined, 0],
  ])("toSqlBool(%s) is %s", (value, expected) => {
    expect(toSqlBool(value)).toBe(expected);
  });

  it.each([
    ["  x ", "x"],
    ["   ", undefined],
    ["", undefined],
    ["\n\tlogin\n", "login"],
    [undefined, undefined],
    [null, undefined],
  ])("trimOrUndefined(%j) is %j", (text, expected) => {
    expect(trimOrUndefined(text)).toBe(expected);
  });
});
