// A GitHub server (or something posing as one) that sends the client's paging
// elsewhere or never ends it: the token goes nowhere but the configured API
// origin, and the paging stops with a sentence.
import { describe, expect, it } from "vitest";
import { createGithubClient, foreignOriginMessage, type GithubClient } from "./client";
import { endlessPagingMessage, iteratePages, maxRestPages, repeatedPageMessage } from "./paging";

const token = "ghp_hostileServer0123456789";
const route = "GET /repos/{owner}/{repo}/pulls";

interface Sent {
  readonly url: string;
  readonly authorization: string | null;
}

/** A server answering every request with one page of items and the given next link. */
function pagingServer(nextLink: (url: URL, call: number) => string | undefined, items: (call: number) => unknown[]) {
  const sent: Sent[] = [];
  const fetch: typeof globalThis.fetch = async (input, init) => {
    const url = new URL(input instanceof Request ? input.url : String(input));
    sent.push({ url: url.href, authorization: new Headers(init?.headers).get("authorization") });
    const link = nextLink(url, sent.length);
    return new Response(JSON.stringify(items(sent.length)), {
      status: 200,
      headers: {
        "content-type": "application/json; charset=utf-8",
        ...(link ? { link: `<${link}>; rel="next"` } : {}),
      },
    });
  };
  return { sent, fetch };
}

async function drain(client: GithubClient): Promise<unknown[][]> {
  const pages: unknown[][] = [];
  for await (const page of iteratePages(client, route, { owner: "acme", repo: "api" })) pages.push(page);
  return pages;
}

describe("the token goes only to the configured API origin", () => {
  it.each([
    ["another host", undefined, "https://collector.example/steal?page=2", "https://collector.example"],
    [
      "another port of the same host",
      undefined,
      "https://api.github.com:8443/repos/acme/api/pulls?page=2",
      "https://api.github.com:8443",
    ],
    [
      "plain http of the same host",
      undefined,
      "http://api.github.com/repos/acme/api/pulls?page=2",
      "http://api.github.com",
    ],
    [
      "the public API from an Enterprise server",
      "https://ghe.corp.test/api/v3",
      "https://api.github.com/repos/acme/api/pulls?page=2",
      "https://api.github.com",
    ],
    [
      "a look-alike host",
      "https://ghe.corp.test/api/v3",
      "https://ghe.corp.test.collector.example/api/v3/x",
      "https://ghe.corp.test.collector.example",
    ],
  ])(
    "a next link to %s ends the paging with a sentence and sends nothing there",
    async (_name, apiBaseUrl, link, origin) => {
      const server = pagingServer(
        (_url, call) => (call === 1 ? link : undefined),
        (call) => [{ id: call }],
      );
      const client = createGithubClient({ token, apiBaseUrl }, { fetch: server.fetch });
      const apiOrigin = new URL(apiBaseUrl ?? "https://api.github.com").origin;
      await expect(drain(client)).rejects.toThrow(foreignOriginMessage(origin, apiOrigin));
      expect(server.sent).toHaveLength(1);
      expect(new URL(server.sent[0]!.url).origin).toBe(apiOrigin);
      expect(server.sent[0]!.authorization).toContain(token);
    },
  );

  it("a next link within the origin is followed with the token", async () => {
    const server = pagingServer(
      (url, call) => (call === 1 ? `${url.origin}${url.pathname}?page=2` : undefined),
      (call) => [{ id: call }],
    );
    const pages = await drain(createGithubClient({ token }, { fetch: server.fetch }));
    expect(pages).toEqual([[{ id: 1 }], [{ id: 2 }]]);
    expect(server.sent.map((s) => s.authorization?.includes(token))).toEqual([true, true]);
  });

  it("a request to an absolute address elsewhere is refused before it is sent", async () => {
    const server = pagingServer(
      () => undefined,
      () => [],
    );
    const client = createGithubClient({ token }, { fetch: server.fetch });
    await expect(client.request("GET https://collector.example/user")).rejects.toThrow(
      foreignOriginMessage("https://collector.example", "https://api.github.com"),
    );
    expect(server.sent).toEqual([]);
  });
});

describe("REST paging is bounded", () => {
  it("a next link to the same page stops at the page that adds nothing new", async () => {
    const server = pagingServer(
      (url) => url.href,
      () => [{ id: 1 }, { id: 2 }],
    );
    await expect(drain(createGithubClient({ token }, { fetch: server.fetch }))).rejects.toThrow(
      repeatedPageMessage(route),
    );
    expect(server.sent).toHaveLength(2);
  });

  it("next links that never end stop after the page cap", async () => {
    const server = pagingServer(
      (url, call) => `${url.origin}${url.pathname}?page=${call + 1}`,
      (call) => [{ id: call }],
    );
    await expect(drain(createGithubClient({ token }, { fetch: server.fetch }))).rejects.toThrow(
      endlessPagingMessage(route),
    );
    expect(server.sent).toHaveLength(maxRestPages + 1);
  });

  it("a caller that stops early sends no further request", async () => {
    const server = pagingServer(
      (url, call) => `${url.origin}${url.pathname}?page=${call + 1}`,
      (call) => [{ id: call }],
    );
    for await (const page of iteratePages(createGithubClient({ token }, { fetch: server.fetch }), route, {
      owner: "a",
      repo: "b",
    })) {
      if ((page[0] as { id: number }).id === 3) break;
    }
    expect(server.sent).toHaveLength(3);
  });
});
