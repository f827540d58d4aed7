import { describe, expect, it } from "vitest";
import { mergeClassNames } from "./class-names";
import { sha256Hex } from "./crypto";
import { canonicalGithubPullRequestUrl, githubPullRequestLinkProps, isSafeRemoteImageUrl } from "./links";

describe("mergeClassNames", () => {
  it("keeps the later of two conflicting utilities and joins every kind of value", () => {
    expect(mergeClassNames("px-2 py-1", "px-4")).toBe("py-1 px-4");
    expect(mergeClassNames("a", ["b", ["c", 7]], { d: true, e: false }, "", null, undefined, false)).toBe("a b c 7 d");
    expect(mergeClassNames("rounded-md text-sm", { "rounded-none": true })).toBe("text-sm rounded-none");
  });
});

describe("canonicalGithubPullRequestUrl", () => {
  const repository = "Acme/Api";
  it.each([
    ["trailing slash", "https://github.com/Acme/Api/pull/7/", "https://github.com/Acme/Api/pull/7"],
    ["host in capitals", "https://GITHUB.COM/Acme/Api/pull/7", "https://github.com/Acme/Api/pull/7"],
    ["owner and name in another case", "https://github.com/acme/API/pull/7", "https://github.com/Acme/Api/pull/7"],
    [
      "enterprise host whose first label is ghe",
      "https://ghe.corp.example/Acme/Api/pull/7",
      "https://ghe.corp.example/Acme/Api/pull/7",
    ],
    [
      "hyphen-joined github piece",
      "https://my-github.example.com/Acme/Api/pull/7",
      "https://my-github.example.com/Acme/Api/pull/7",
    ],
    ["query", "https://github.com/Acme/Api/pull/7?tab=files", undefined],
    ["empty query", "https://github.com/Acme/Api/pull/7?", undefined],
    ["fragment", "https://github.com/Acme/Api/pull/7#top", undefined],
    ["explicit port", "https://github.com:8443/Acme/Api/pull/7", undefined],
    ["explicit default port", "https://github.com:443/Acme/Api/pull/7", "https://github.com/Acme/Api/pull/7"],
    ["plain http", "http://github.com/Acme/Api/pull/7", undefined],
    ["user name", "https://mona@github.com/Acme/Api/pull/7", undefined],
    ["pulls instead of pull", "https://github.com/Acme/Api/pulls/7", undefined],
    ["Pull in capitals", "https://github.com/Acme/Api/Pull/7", undefined],
    ["five path pieces", "https://github.com/Acme/Api/pull/7/files", undefined],
    ["leading zero", "https://github.com/Acme/Api/pull/07", undefined],
    ["another repository", "https://github.com/Acme/Web/pull/7", undefined],
    ["github only inside a longer word", "https://notgithub.com/Acme/Api/pull/7", undefined],
    ["not a url", "github.com/Acme/Api/pull/7", undefined],
    ["empty", "", undefined],
  ])("%s", (_name, url, expected) => {
    expect(canonicalGithubPullRequestUrl({ url, repository, number: 7 })).toBe(expected);
  });

  // An Enterprise server on its own port: its pages carry the port, which only
  // the configured web origin may have.
  it.each([
    [
      "the configured origin",
      "https://GHE.corp.example:8443/acme/api/pull/7",
      "https://ghe.corp.example:8443",
      "https://ghe.corp.example:8443/Acme/Api/pull/7",
    ],
    [
      "another port of the configured host",
      "https://ghe.corp.example:9443/Acme/Api/pull/7",
      "https://ghe.corp.example:8443",
      undefined,
    ],
    [
      "the configured port on another host",
      "https://ghe.other.example:8443/Acme/Api/pull/7",
      "https://ghe.corp.example:8443",
      undefined,
    ],
    [
      "a port while the public server is configured",
      "https://github.com:8443/Acme/Api/pull/7",
      "https://github.com",
      undefined,
    ],
    [
      "the configured origin without its port",
      "https://ghe.corp.example/Acme/Api/pull/7",
      "https://ghe.corp.example:8443",
      "https://ghe.corp.example/Acme/Api/pull/7",
    ],
  ])("with a configured web origin, %s", (_name, url, webOrigin, expected) => {
    expect(canonicalGithubPullRequestUrl({ url, repository, number: 7 }, webOrigin)).toBe(expected);
    expect(githubPullRequestLinkProps({ url, repository, number: 7 }, webOrigin).href).toBe(expected ?? "#");
  });

  it("needs both owner and name in the repository", () => {
    expect(
      canonicalGithubPullRequestUrl({ url: "https://github.com/Acme/Api/pull/7", repository: "Acme", number: 7 }),
    ).toBeUndefined();
  });

  it("gives an inert link when there is no canonical address", () => {
    const props = githubPullRequestLinkProps({ url: "https://github.com/Acme/Api/pull/07", repository, number: 7 });
    expect(props).toMatchObject({ href: "#", "aria-disabled": true, target: "_blank", rel: "noopener noreferrer" });
    let prevented = false;
    props.onClick({ preventDefault: () => (prevented = true) } as never);
    expect(prevented).toBe(true);
    const good = githubPullRequestLinkProps({ url: "https://github.com/acme/api/pull/7", repository, number: 7 });
    expect(good.href).toBe("https://github.com/Acme/Api/pull/7");
    expect(good["aria-disabled"]).toBeUndefined();
  });
});

describe("isSafeRemoteImageUrl", () => {
  it.each([
    ["https://localhost/a.png", false],
    ["https://cam.localhost/a.png", false],
    ["https://printer.local/a.png", false],
    ["https://10.1.2.3/a.png", false],
    ["https://172.31.0.1/a.png", false],
    ["https://169.254.1.1/a.png", false],
    ["https://192.168.0.4/a.png", false],
    ["https://127.0.0.1/a.png", false],
    ["https://0.0.0.0/a.png", false],
    ["https://[::1]/a.png", false],
    ["https://0x7f000001/a.png", false],
    ["http://images.example.com/a.png", false],
    ["data:image/png;base64,AAAA", false],
    ["/relative.png", false],
    ["", false],
    [null, false],
    ["https://172.32.0.1/a.png", true],
    ["https://203.0.113.5/a.png", true],
    ["https://avatars.githubusercontent.com/u/1", true],
  ])("%s → %s", (url, expected) => {
    expect(isSafeRemoteImageUrl(url)).toBe(expected);
  });
});

describe("sha256Hex", () => {
  it("gives the standard digest of the empty text", async () => {
    expect(await sha256Hex("")).toBe("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  });
});
