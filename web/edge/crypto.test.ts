import { describe, expect, it } from "vitest";
import { sha256Hex } from "./crypto";

describe("sha256Hex", () => {
  // Published vectors, plus texts whose UTF-8 bytes differ from their UTF-16 code units.
  it.each([
    ["", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"],
    ["abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"],
    [
      "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
      "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
    ],
    ["é", "4a99557e4033c3539de2eb65472017cad5f9557f7a0625a09f1c3f6e2ba69c4c"],
    ["😀 ghp_x", "a873612954a899f329c25dca546ece28f0e9f8faeafec0d3d04ab5c9944d3f56"],
  ])("digests %j", async (text, expected) => {
    expect(await sha256Hex(text)).toBe(expected);
  });
});
