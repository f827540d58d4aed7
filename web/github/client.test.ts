import { describe, expect, it } from "vitest";
import { createGithubClient, maxRateLimitWaitSeconds, RateLimitUsedUpError } from "./client";
import { pendingRetry, retryNoticeText, subscribeRetryNotice } from "./retry-notice";
import { iteratePages, mapWithConcurrency } from "./paging";
import { createFakeGithub, type FakeFault } from "./testing/fake-github";

function clientFor(
  fake = createFakeGithub(),
  overrides: Parameters<typeof fake.transport>[0] = {},
  apiBaseUrl?: string,
) {
  return createGithubClient({ token: fake.token, apiBaseUrl }, fake.transport(overrides));
}

const restLimits: [string, FakeFault, number][] = [
  ["a primary limit (403)", { kind: "primary-rate-limit" }, 403],
  ["a primary limit (429)", { kind: "primary-rate-limit", status: 429 }, 429],
  ["a secondary limit (403)", { kind: "secondary-rate-limit" }, 403],
  ["a secondary limit (429)", { kind: "secondary-rate-limit", status: 429 }, 429],
];

describe("rate limits", () => {
  it.each(restLimits)("%s twice, then an answer: succeeds on the third attempt", async (_name, fault) => {
    const fake = createFakeGithub();
    fake.inject({ path: "/user" }, fault, 2);
    const response = await clientFor(fake).request<{ login: string }>("GET /user");
    expect(response.data.login).toBe(fake.viewerLogin);
    expect(fake.requestsTo({ path: "/user" })).toHaveLength(3);
  });

  it.each(restLimits)("%s three times: fails after exactly three attempts", async (_name, fault, status) => {
    const fake = createFakeGithub();
    fake.inject({ path: "/user" }, fault, 5);
    await expect(clientFor(fake).request("GET /user")).rejects.toMatchObject({ status });
    // Neither plugin retries on top of the other.
    expect(fake.requestsTo({ path: "/user" })).toHaveLength(3);
  });

  it("waits as long as Retry-After asks", async () => {
    const fake = createFakeGithub();
    fake.inject({ path: "/user" }, { kind: "secondary-rate-limit", retryAfterSeconds: 3 }, 1);
    const started = Date.now();
    await clientFor(fake, { waitUnitMs: 20 }).request("GET /user");
    expect(Date.now() - started).toBeGreaterThanOrEqual(55);
  });

  it("retries a GraphQL budget that ran out, at most twice", async () => {
    const fake = createFakeGithub();
    fake.addPullRequest("acme/app");
    const query = "query { viewer { login } }";
    fake.inject({ path: "/graphql" }, { kind: "graphql-rate-limit" }, 2);
    const ok = await clientFor(fake).request<{ data: { viewer: { login: string } } }>("POST /graphql", { query });
    expect(ok.data.data.viewer.login).toBe(fake.viewerLogin);
    expect(fake.requestsTo({ path: "/graphql" })).toHaveLength(3);

    fake.inject({ path: "/graphql" }, { kind: "graphql-rate-limit" }, 3);
    await expect(clientFor(fake).request("POST /graphql", { query })).rejects.toThrow(/rate limit/i);
    expect(fake.requestsTo({ path: "/graphql" })).toHaveLength(6);
  });
});

describe("how long a rate limit is waited for", () => {
  it("retries GraphQL's HTTP 200 answer of a used-up budget on an Enterprise server too", async () => {
    const fake = createFakeGithub({ flavour: "enterprise" });
    const client = clientFor(fake, {}, "https://ghe.corp.example:8443/api/v3");
    fake.inject({ path: "/graphql" }, { kind: "graphql-rate-limit" }, 2);
    const ok = await client.request<{ data: { viewer: { login: string } } }>("POST /graphql", {
      query: "query { viewer { login } }",
    });
    expect(ok.data.data.viewer.login).toBe(fake.viewerLogin);
    expect(fake.requestsTo({ path: "/graphql" })).toHaveLength(3);
  });

  it.each([
    ["a primary limit", { path: "/user" }, "GET /user", "primary-rate-limit"],
    ["GraphQL's used-up budget", { path: "/graphql" }, "POST /graphql", "graphql-rate-limit"],
  ] as const)(
    "%s that resets past the bound fails at once, with the reset; one within it is waited for",
    async (_name, match, route, kind) => {
      const fake = createFakeGithub();
      const parameters = route === "POST /graphql" ? { query: "query { viewer { login } }" } : {};
      fake.inject(match, { kind, resetInSeconds: maxRateLimitWaitSeconds + 60 }, 1);
      const error = await clientFor(fake)
        .request(route, parameters)
        .catch((failure: unknown) => failure);
      expect(error).toBeInstanceOf(RateLimitUsedUpError);
      expect((error as RateLimitUsedUpError).resetAtMs).toBeGreaterThan(Date.now() + maxRateLimitWaitSeconds * 1000);
      expect(fake.requestsTo(match)).toHaveLength(1);

      // Waits are in units of 1 ms here: a reset 30 "seconds" off is waited for.
      fake.inject(match, { kind, resetInSeconds: 30 }, 1);
      await expect(clientFor(fake).request(route, parameters)).resolves.toBeDefined();
      expect(fake.requestsTo(match)).toHaveLength(3);
    },
  );
});

describe("what another attempt can mend", () => {
  const json = { "content-type": "application/json; charset=utf-8" };
  const noAnswer = (cause: string) => () => {
    throw new TypeError("fetch failed", { cause: new Error(cause) });
  };
  const answer = (status: number, body: string) => () => new Response(body, { status, headers: json });

  it.each([
    ["a host name that does not resolve", noAnswer("getaddrinfo ENOTFOUND ghe.nowhere.invalid"), 1],
    ["a refused TLS certificate", noAnswer("self-signed certificate in certificate chain"), 1],
    ["a 409", answer(409, '{"message":"Conflict"}'), 1],
    ["a 408", answer(408, '{"message":"Timeout"}'), 1],
    ["a refused connection", noAnswer("connect ECONNREFUSED 127.0.0.1:443"), 4],
    ["a 503", answer(503, '{"message":"Unavailable"}'), 4],
    ["a JSON body cut short", answer(200, '{"login":"mo'), 4],
  ])("%s: %i attempt(s)", async (_name, fail, attempts) => {
    let sent = 0;
    const fetch: typeof globalThis.fetch = async () => {
      sent += 1;
      return fail();
    };
    const client = createGithubClient({ token: "ghp_mend" }, { fetch, waitUnitMs: 1, throttleId: `mend-${_name}` });
    await expect(client.request("GET /user")).rejects.toBeDefined();
    expect(sent).toBe(attempts);
  });

  it("a cut JSON body that comes whole on the next attempt is answered", async () => {
    const bodies = ['{"login":"mo', '{"login":"mona"}'];
    let sent = 0;
    const fetch: typeof globalThis.fetch = async () =>
      new Response(bodies[Math.min(sent++, 1)], { status: 200, headers: json });
    const client = createGithubClient({ token: "ghp_mend" }, { fetch, waitUnitMs: 1, throttleId: "mend-cut" });
    await expect(client.request("GET /user")).resolves.toEqual({ data: { login: "mona" } });
  });

  it.each<[string, FakeFault, string]>([
    ["a 502", { kind: "status", status: 502 }, "GitHub's server failed (HTTP 502); trying again in 1 s"],
    ["no answer at all", { kind: "network-error" }, "GitHub did not answer; trying again in 1 s"],
  ])("says while it waits why and how long until the next attempt: %s", async (_name, fault, expected) => {
    const seen: string[] = [];
    const stop = subscribeRetryNotice(() => {
      const notice = pendingRetry();
      if (notice) seen.push(retryNoticeText(notice));
    });
    try {
      const fake = createFakeGithub();
      fake.inject({ path: "/user" }, fault, 1);
      await clientFor(fake, { waitUnitMs: 1000 }).request("GET /user");
    } finally {
      stop();
    }
    expect(seen).toEqual([expected]);
  });
});

describe("other failures", () => {
  it("keeps the client's own retry of server errors and does not retry a 404", async () => {
    const fake = createFakeGithub();
    fake.inject({ path: "/user" }, { kind: "status", status: 502 }, 10);
    await expect(clientFor(fake).request("GET /user")).rejects.toMatchObject({ status: 502 });
    expect(fake.requestsTo({ path: "/user" })).toHaveLength(4);

    await expect(
      clientFor(fake).request("GET /repos/{owner}/{repo}", { owner: "no", repo: "where" }),
    ).rejects.toMatchObject({
      status: 404,
    });
    expect(fake.requestsTo({ path: "/repos/no/where" })).toHaveLength(1);
  });

  it("aborts each attempt after the time limit, with time-out wording", async () => {
    const fake = createFakeGithub();
    fake.inject({ path: "/user" }, { kind: "delay", ms: 2000 }, 10);
    const error = await clientFor(fake, { timeoutMs: 40 })
      .request("GET /user")
      .catch((caught: unknown) => caught);
    expect(String((error as Error).message)).toMatch(/timed out/);
    // Every attempt got its own limit: the client's retries all ran and were all cut off.
    expect(fake.requestsTo({ path: "/user" })).toHaveLength(4);
  });

  it("lets a slow attempt be followed by a fast one", async () => {
    const fake = createFakeGithub();
    fake.inject({ path: "/user" }, { kind: "delay", ms: 2000 }, 1);
    const response = await clientFor(fake, { timeoutMs: 40 }).request<{ login: string }>("GET /user");
    expect(response.data.login).toBe(fake.viewerLogin);
  });

  it("says the network failed when the connection breaks", async () => {
    const fake = createFakeGithub();
    fake.inject({ path: "/user" }, { kind: "network-error" }, 10);
    await expect(clientFor(fake).request("GET /user")).rejects.toMatchObject({ status: 500 });
  });
});

describe("addresses and credentials", () => {
  it("sends the token on every request", async () => {
    const fake = createFakeGithub({ token: "ghp_right" });
    await expect(
      createGithubClient({ token: "ghp_wrong" }, fake.transport()).request("GET /user"),
    ).rejects.toMatchObject({ status: 401 });
    await expect(clientFor(fake).request("GET /user")).resolves.toBeDefined();
  });

  it("reaches an Enterprise server at its port, with GraphQL under /api/graphql", async () => {
    const fake = createFakeGithub({ flavour: "enterprise" });
    const client = clientFor(fake, {}, "https://ghe.corp.example:8443/api/v3/");
    await client.request("GET /user");
    await client.request("POST /graphql", { query: "query { viewer { login } }" });
    expect(fake.requests.map((request) => request.url)).toEqual([
      "https://ghe.corp.example:8443/api/v3/user",
      "https://ghe.corp.example:8443/api/graphql",
    ]);
    expect(client.endpoints.webBaseUrl).toBe("https://ghe.corp.example:8443");
  });

  it("sends GraphQL to the public endpoint's /graphql", async () => {
    const fake = createFakeGithub();
    await clientFor(fake).request("POST /graphql", { query: "query { viewer { login } }" });
    expect(fake.requests[0]?.url).toBe("https://api.github.com/graphql");
  });

  it("does not pace GraphQL reads one at a time", async () => {
    const fake = createFakeGithub();
    // Every answer waits until eight requests are at the fake at once; a client
    // that paced them would never get there, and the wait gives up after 3 s.
    let arrived = 0;
    let release!: () => void;
    const allThere = new Promise<void>((resolve) => {
      release = resolve;
    });
    fake.hooks.before = async () => {
      arrived += 1;
      if (arrived === 8) release();
      await Promise.race([allThere, new Promise((resolve) => setTimeout(resolve, 3000))]);
    };
    const client = clientFor(fake);
    await Promise.all(
      Array.from({ length: 8 }, () => client.request("POST /graphql", { query: "query { viewer { login } }" })),
    );
    expect(fake.maxInFlight).toBe(8);
  });
});

describe("iteratePages", () => {
  it("follows GitHub's page links, 100 a page, and stops asking when the caller stops", async () => {
    const fake = createFakeGithub();
    for (let index = 0; index < 250; index += 1) fake.addPullRequest("acme/app");
    const client = clientFor(fake);
    const sizes: number[] = [];
    for await (const page of iteratePages(client, "GET /repos/{owner}/{repo}/pulls", { owner: "acme", repo: "app" })) {
      sizes.push(page.length);
    }
    expect(sizes).toEqual([100, 100, 50]);
    expect(fake.requests.map((request) => request.query.get("page") ?? "1")).toEqual(["1", "2", "3"]);

    fake.requests.length = 0;
    for await (const page of iteratePages(client, "GET /repos/{owner}/{repo}/pulls", {
      owner: "acme",
      repo: "app",
      per_page: 40,
    })) {
      expect(page).toHaveLength(40);
      break;
    }
    expect(fake.requests).toHaveLength(1);
  });
});

describe("mapWithConcurrency", () => {
  function gate() {
    let open!: () => void;
    const opened = new Promise<void>((resolve) => {
      open = resolve;
    });
    return { open, opened };
  }

  it("keeps input order and never has more than the limit pending", async () => {
    let pending = 0;
    let most = 0;
    const results = await mapWithConcurrency([5, 1, 4, 2, 3, 0, 6], 3, async (delay, index) => {
      pending += 1;
      most = Math.max(most, pending);
      await new Promise((resolve) => setTimeout(resolve, delay));
      pending -= 1;
      return `${index}:${delay}`;
    });
    expect(results).toEqual(["0:5", "1:1", "2:4", "3:2", "4:3", "5:0", "6:6"]);
    expect(most).toBe(3);
  });

  it("rejects with the first failure, lets started calls finish and starts no more", async () => {
    const started: number[] = [];
    const finished: number[] = [];
    const slow = gate();
    const run = mapWithConcurrency([0, 1, 2, 3, 4], 2, async (item) => {
      started.push(item);
      if (item === 0) {
        await slow.opened;
        finished.push(item);
        return item;
      }
      throw new Error(`item ${item} failed`);
    });
    await expect(run).rejects.toThrow("item 1 failed");
    slow.open();
    await new Promise((resolve) => setTimeout(resolve, 5));
    expect(started).toEqual([0, 1]);
    expect(finished).toEqual([0]);
  });

  it("answers an empty list at once", async () => {
    await expect(mapWithConcurrency([], 4, async () => 1)).resolves.toEqual([]);
  });
});

describe("GitHub's passing trouble executing a GraphQL query", () => {
  const trouble = { errors: [{ message: "Something went wrong while executing your query. Please try again." }] };
  const fine = { data: { viewer: { login: "mona" } } };

  /** A GitHub that answers each attempt with the next of `answers`. */
  function answering(answers: unknown[]) {
    let attempts = 0;
    const fetch: typeof globalThis.fetch = async () =>
      new Response(JSON.stringify(answers[Math.min(attempts++, answers.length - 1)]), {
        status: 200,
        headers: { "content-type": "application/json; charset=utf-8" },
      });
    const client = createGithubClient({ token: "ghp_trouble" }, { fetch, waitUnitMs: 1, throttleId: "trouble" });
    return { client, attempts: () => attempts };
  }

  it.each([
    ["once, then the data: answered on the second attempt", [trouble, fine], 2],
    ["three times, then the data: answered on the fourth attempt", [trouble, trouble, trouble, fine], 4],
  ])("%s", async (_name, answers, attempts) => {
    const github = answering(answers);
    const answer = await github.client.request<typeof fine>("POST /graphql", { query: "{ viewer { login } }" });
    expect(answer.data).toEqual(fine);
    expect(github.attempts()).toBe(attempts);
  });

  it("four times: fails with GitHub's message after four attempts", async () => {
    const github = answering([trouble]);
    await expect(github.client.request("POST /graphql", { query: "{ viewer { login } }" })).rejects.toMatchObject({
      status: 500,
      message: expect.stringMatching(/^Something went wrong/),
    });
    expect(github.attempts()).toBe(4);
  });
});
