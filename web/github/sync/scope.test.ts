import { describe, expect, it } from "vitest";
import {
  credentialsFingerprint,
  isWithinWindow,
  readSuccessRecord,
  syncFingerprint,
  syncFreshnessMs,
  syncSuccessKey,
} from "./scope";

const base = { repositories: ["acme/api"], token: "ghp_a" };

describe("scope fingerprints", () => {
  it("are the JSON texts of the members in order, the token only as its keyed digest, the filter as passed", async () => {
    const keyed = async (token: string) => (token === "ghp_a" ? "ab".repeat(32) : "cd".repeat(32));
    const fingerprint = await syncFingerprint(base, undefined, keyed);
    expect(fingerprint).toBe(
      `{"credentials":"{\\"repositories\\":[\\"acme/api\\"],\\"tokenHmac\\":\\"${"ab".repeat(32)}\\"}","githubSearchQuery":""}`,
    );
    expect(syncSuccessKey(fingerprint)).toMatch(
      /^github-sync-last-success:[0-9a-f]{8}-[0-9a-f]{4}-5[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/,
    );

    const full = JSON.parse(
      await credentialsFingerprint(
        { ...base, viewerLogin: "bob", apiBaseUrl: "https://ghe.example.com/api/v3" },
        keyed,
      ),
    );
    expect(Object.keys(full)).toEqual(["repositories", "viewerLogin", "apiBaseUrl", "tokenHmac"]);
    expect(JSON.parse(await syncFingerprint(base, "  is:open ", keyed))).toMatchObject({
      githubSearchQuery: "  is:open ",
    });
  });

  it("key the token's digest, so a guessed token cannot be tested against a stored record", async () => {
    const fingerprint = JSON.parse(JSON.parse(await syncFingerprint(base, undefined)).credentials) as {
      tokenHmac: string;
    };
    expect(fingerprint.tokenHmac).toMatch(/^[0-9a-f]{64}$/);
    // SHA-256 of "ghp_a", what an unkeyed digest would be.
    expect(fingerprint.tokenHmac).not.toBe("4958a17a0e3fa03fa077bf234e5b8e0c9266c3d1dc831e407e94b73b58e63718");
    expect(await syncFingerprint(base, undefined)).toBe(await syncFingerprint(base, undefined));
  });

  it.each([
    ["another token of the same length", { ...base, token: "ghp_b" }, undefined],
    ["another repository list", { ...base, repositories: ["acme/api", "acme/web"] }, undefined],
    ["a viewer login", { ...base, viewerLogin: "bob" }, undefined],
    ["another base URL", { ...base, apiBaseUrl: "https://ghe.example.com/api/v3" }, undefined],
    ["a filter", base, "is:open"],
    ["a filter of blanks", base, " "],
  ])("change with %s", async (_name, credentials, query) => {
    expect(await syncFingerprint(credentials, query)).not.toBe(await syncFingerprint(base, undefined));
  });

  it("never hold the token", async () => {
    const token = "ghp_0123456789abcdefghijklmnopqrstuvwxyz";
    expect(await syncFingerprint({ ...base, token }, "is:open")).not.toContain(token);
  });
});

describe("isWithinWindow", () => {
  it.each([
    [0, true],
    [299_999, true],
    [300_000, false],
    [-1, false],
    [Number.NaN, false],
  ])("an age of %d ms against five minutes: %s", (age, expected) => {
    expect(isWithinWindow(1_000_000 - age, 1_000_000, syncFreshnessMs)).toBe(expected);
  });
});

describe("readSuccessRecord", () => {
  const now = Date.parse("2024-05-01T12:00:00.000Z");
  const fingerprint = "fp";

  it.each([
    [
      "a fresh record of the scope",
      { fingerprint, finishedAt: "2024-05-01T11:58:00.000Z" },
      { finishedAtMs: now - 120_000 },
    ],
    ["GitHub's time form", { fingerprint, finishedAt: "2024-05-01T11:58:00Z" }, { finishedAtMs: now - 120_000 }],
    ["another scope's record", { fingerprint: "other", finishedAt: "2024-05-01T11:58:00.000Z" }, undefined],
    ["a stale record", { fingerprint, finishedAt: "2024-05-01T11:55:00.000Z" }, undefined],
    ["a record from the future", { fingerprint, finishedAt: "2024-05-01T12:00:01.000Z" }, undefined],
    ["an unreadable time", { fingerprint, finishedAt: "yesterday" }, undefined],
    ["a time that is no text", { fingerprint, finishedAt: now }, undefined],
    [
      "a scope, with what is not an id dropped",
      { fingerprint, finishedAt: "2024-05-01T11:59:00.000Z", scope: { pullRequestIds: ["a", "", 3, null, "b"] } },
      { finishedAtMs: now - 60_000, scope: { pullRequestIds: ["a", "b"] } },
    ],
    [
      "a scope without a list",
      { fingerprint, finishedAt: "2024-05-01T11:59:00.000Z", scope: { pullRequestIds: "a" } },
      { finishedAtMs: now - 60_000 },
    ],
    ["a list instead of a record", [fingerprint], undefined],
  ])("%s", (_name, document, expected) => {
    expect(readSuccessRecord(JSON.stringify(document), fingerprint, now)).toEqual(expected);
  });

  it("does not count a text that is not JSON", () => {
    expect(readSuccessRecord("{not json", fingerprint, now)).toBeUndefined();
  });
});
