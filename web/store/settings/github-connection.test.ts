import { describe, expect, it } from "vitest";
import {
  githubEndpoints,
  ignoredRepositoryEntries,
  invalidBaseUrlMessage,
  missingSchemeMessage,
  normalizeApiBaseUrl,
  parseRepositoryList,
  unsafeBaseUrlMessage,
  unsupportedBaseUrlMessage,
} from "./github-connection";

describe("parseRepositoryList", () => {
  it.each([
    [undefined, []],
    ["", []],
    ["a/b, c/d ,bad, e/f/g, h /i", ["a/b", "c/d"]],
    // Order, letter case and repeats stay as typed.
    ["Zed/One,a/b,zed/one,a/b", ["Zed/One", "a/b", "zed/one", "a/b"]],
    ["/x, x/, x//y, a\tb/c", []],
    ["  owner.with-dots/repo_name  ", ["owner.with-dots/repo_name"]],
  ])("%j gives %j", (text, expected) => {
    expect(parseRepositoryList(text)).toEqual(expected);
  });
});

describe("ignoredRepositoryEntries", () => {
  it.each([
    [undefined, []],
    ["a/b, c/d", []],
    [
      "bad, a/b , kestrova-org/repo-1/x, ,https://github.com/a/b, h /i",
      ["bad", "kestrova-org/repo-1/x", "https://github.com/a/b", "h /i"],
    ],
  ])("%j leaves out %j", (text, expected) => {
    expect(ignoredRepositoryEntries(text)).toEqual(expected);
  });
});

describe("normalizeApiBaseUrl", () => {
  it.each([
    [undefined, undefined],
    ["   ", undefined],
    ["https://api.github.com", "https://api.github.com"],
    ["https://api.github.com/", "https://api.github.com"],
    ["  https://API.GitHub.com//  ", "https://api.github.com"],
    ["https://GHE.Example.com/api/v3/", "https://ghe.example.com/api/v3"],
    ["https://github.acme.internal/api/v3", "https://github.acme.internal/api/v3"],
    ["https://code-ghe.acme.io/api/v3", "https://code-ghe.acme.io/api/v3"],
    // A non-default port is part of the server's address.
    ["https://my-github.corp:8443/api/v3", "https://my-github.corp:8443/api/v3"],
    ["https://my-github.corp:443/api/v3", "https://my-github.corp/api/v3"],
    ["https://ghe.example.com/api/v3?", "https://ghe.example.com/api/v3"],
    ["https://ghe.example.com/api/v3#", "https://ghe.example.com/api/v3"],
  ])("%j gives %j", (input, expected) => {
    expect(normalizeApiBaseUrl(input)).toBe(expected);
  });

  it.each([
    ["not a url", invalidBaseUrlMessage],
    // Typed without its scheme: the message says what is missing.
    ["ghe.example.com/api/v3", missingSchemeMessage("ghe.example.com/api/v3")],
    ["api.github.com", missingSchemeMessage("api.github.com")],
    ["http://ghe.example.com/api/v3", unsafeBaseUrlMessage],
    ["https://user:secret@ghe.example.com/api/v3", unsafeBaseUrlMessage],
    ["https://token@ghe.example.com/api/v3", unsafeBaseUrlMessage],
    ["https://ghe.example.com/api/v3?x=1", unsafeBaseUrlMessage],
    ["https://ghe.example.com/api/v3#top", unsafeBaseUrlMessage],
    ["https://ghe.example.com/api", unsupportedBaseUrlMessage],
    ["https://example.com/api/v3", unsupportedBaseUrlMessage],
    // "github" or "ghe" must be a whole part of the host name.
    ["https://mygithubserver.com/api/v3", unsupportedBaseUrlMessage],
    ["https://gheorghe.ro/api/v3", unsupportedBaseUrlMessage],
    ["https://api.github.com/api/v3/x", unsupportedBaseUrlMessage],
    ["https://api.github.com:8443/", unsupportedBaseUrlMessage],
  ])("%j fails with %j", (input, message) => {
    expect(() => normalizeApiBaseUrl(input)).toThrow(message);
  });

  it("names the public endpoint in the message for an unsupported host", () => {
    expect(unsupportedBaseUrlMessage).toBe(
      "GitHub API base URL must be https://api.github.com or a GitHub Enterprise URL ending in /api/v3 on a github or ghe host.",
    );
  });
});

describe("githubEndpoints", () => {
  it.each([
    [
      undefined,
      {
        apiBaseUrl: "https://api.github.com",
        graphqlUrl: "https://api.github.com/graphql",
        webBaseUrl: "https://github.com",
      },
    ],
    [
      "https://ghe.example.com/api/v3",
      {
        apiBaseUrl: "https://ghe.example.com/api/v3",
        graphqlUrl: "https://ghe.example.com/api/graphql",
        webBaseUrl: "https://ghe.example.com",
      },
    ],
    [
      "https://my-github.corp:8443/api/v3/",
      {
        apiBaseUrl: "https://my-github.corp:8443/api/v3",
        graphqlUrl: "https://my-github.corp:8443/api/graphql",
        webBaseUrl: "https://my-github.corp:8443",
      },
    ],
  ])("%j serves REST, GraphQL and pages at the right addresses", (input, expected) => {
    expect(githubEndpoints(input)).toEqual(expected);
  });

  it("fails on a stored URL that no longer validates", () => {
    expect(() => githubEndpoints("http://ghe.example.com/api/v3")).toThrow(unsafeBaseUrlMessage);
  });
});
