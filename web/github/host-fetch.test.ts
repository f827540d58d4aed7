import { describe, expect, it, vi } from "vitest";
import { pageHost, type HostInvoke } from "../edge/shell";
import { hostPortOver } from "../edge/testing/host-port";
import { createGithubClient, malformedAnswerMessage, timeoutMessage, type GithubClient } from "./client";
import { createHostExchange } from "./host-fetch";

interface Call {
  readonly name: string;
  readonly args: Record<string, unknown>;
}

/** The host's HTTP plugin as the page meets it: answers by status, or never. */
function fakeHost(answer: (args: Record<string, unknown>) => unknown | "never") {
  const calls: Call[] = [];
  const invoke: HostInvoke = (name, args) => {
    calls.push({ name, args });
    if (name === "http:cancel") return Promise.resolve(true);
    const value = answer(args);
    return value === "never" ? new Promise(() => undefined) : Promise.resolve(value);
  };
  return { calls, port: hostPortOver(invoke) };
}

describe("the GitHub client's requests through the host", () => {
  it("carry the method, headers, body and the API origin, and pass the answer through", async () => {
    const host = fakeHost(() => ({
      status: 200,
      headers: { "content-type": "application/json; charset=utf-8", etag: '"v1"' },
      body: '{"data":{"viewer":{"login":"mona"}}}',
    }));
    const client = createGithubClient(
      { token: "ghp_viaHost", apiBaseUrl: "https://ghe.corp.test:8443/api/v3" },
      { host: host.port },
    );
    const answer = await client.request<{ data: { viewer: { login: string } } }>("POST /graphql", {
      query: "{ viewer { login } }",
    });
    expect(answer.data.data.viewer.login).toBe("mona");
    const [sent] = host.calls;
    expect(sent?.name).toBe("http:fetch");
    expect(sent?.args).toMatchObject({
      url: "https://ghe.corp.test:8443/api/graphql",
      origin: "https://ghe.corp.test:8443",
      method: "POST",
      body: JSON.stringify({ query: "{ viewer { login } }" }),
    });
    expect((sent?.args.headers as Record<string, string>).authorization).toBe("token ghp_viaHost");
  });

  it("an answer 204 has no body, and 304 fails with its status", async () => {
    const client = (status: number) =>
      createGithubClient(
        { token: "ghp_bodiless" },
        { host: fakeHost(() => ({ status, headers: {}, body: "" })).port, throttleId: `bodiless-${status}` },
      );
    expect((await client(204).request("DELETE /user/starred/a/b")).data).toBe("");
    await expect(client(304).request("GET /user")).rejects.toMatchObject({ status: 304 });
  });

  it("a request the client's time limit aborts is cancelled on the host and fails with the time-out sentence", async () => {
    const host = fakeHost(() => "never");
    const client = createGithubClient({ token: "ghp_slow" }, { host: host.port, timeoutMs: 50, waitUnitMs: 1 });
    await expect(client.request("GET /user")).rejects.toThrow(timeoutMessage(50));
    const fetches = host.calls.filter((c) => c.name === "http:fetch");
    const cancels = host.calls.filter((c) => c.name === "http:cancel");
    expect(cancels.map((c) => c.args.id)).toEqual(fetches.map((c) => c.args.id).slice(0, cancels.length));
    expect(cancels.length).toBeGreaterThan(0);
  });

  it("a failure of the host reaches the caller with the host's sentence", async () => {
    const invoke: HostInvoke = () =>
      Promise.reject("The request to https://api.github.com failed: Could not resolve host: api.github.com");
    const exchange = createHostExchange(hostPortOver(invoke).call, "https://api.github.com");
    await expect(exchange("https://api.github.com/user")).rejects.toThrow("Could not resolve host: api.github.com");
  });

  it("inside the desktop app go to the host whatever fetch a caller hands the client", async () => {
    const sent: string[] = [];
    const pageFetch = vi.fn<typeof fetch>();
    const globals = globalThis as { window?: unknown };
    globals.window = {
      __KESTROVA_SHELL__: {
        invoke: async (name: string, args: Record<string, unknown>) => {
          sent.push(`${name} ${String(args.url)}`);
          return { status: 200, headers: { "content-type": "application/json" }, body: '{"login":"mona"}' };
        },
        addEventHandler: () => undefined,
        removeEventHandler: () => undefined,
      },
    };
    try {
      const client = createGithubClient({ token: "ghp_inApp" }, { fetch: pageFetch, host: pageHost });
      expect((await client.request<{ login: string }>("GET /user")).data.login).toBe("mona");
    } finally {
      delete globals.window;
    }
    expect(pageFetch).not.toHaveBeenCalled();
    expect(sent).toEqual(["http:fetch https://api.github.com/user"]);
  });
});

describe("the GitHub client's answers in the desktop app", () => {
  /** The client inside the app, its host answering every request with `answer`. */
  async function inApp<T>(answer: Record<string, unknown>, drive: (client: GithubClient) => Promise<T>) {
    const sent: Record<string, unknown>[] = [];
    const globals = globalThis as { window?: unknown };
    globals.window = {
      __KESTROVA_SHELL__: {
        invoke: async (_name: string, args: Record<string, unknown>) => {
          sent.push(args);
          return answer;
        },
        addEventHandler: () => undefined,
        removeEventHandler: () => undefined,
      },
    };
    try {
      // Retries wait a millisecond a second, not real seconds.
      return {
        result: await drive(createGithubClient({ token: "ghp_inApp" }, { host: pageHost, waitUnitMs: 1 })),
        sent,
      };
    } finally {
      delete globals.window;
    }
  }
  const json = { "content-type": "application/json; charset=utf-8" };

  it.each([
    ["a JSON body the host parsed", { status: 200, headers: json, json: { login: "mona" } }, { login: "mona" }],
    ["a JSON body as text", { status: 200, headers: json, body: '{"login":"mona"}' }, { login: "mona" }],
    ["a text body", { status: 200, headers: { "content-type": "text/plain" }, body: "mona" }, "mona"],
  ])("%s reaches the caller as its data", async (_name, answer, data) => {
    const { result, sent } = await inApp(answer, (client) => client.request("GET /user"));
    expect(result.data).toEqual(data);
    // The host is asked to hand JSON over parsed.
    expect(sent[0]).toMatchObject({ readJson: true });
  });

  it("a JSON type whose body does not parse fails as a malformed answer", async () => {
    const answer = { status: 200, headers: json, body: '{"login":' };
    await expect(inApp(answer, (client) => client.request("GET /user"))).rejects.toThrow(malformedAnswerMessage);
  });

  it("a failure status keeps GitHub's message and status", async () => {
    const answer = { status: 404, headers: json, json: { message: "Not Found" } };
    await expect(
      inApp(answer, (client) => client.request("GET /repos/{owner}/{repo}", { owner: "a", repo: "b" })),
    ).rejects.toMatchObject({ status: 404, message: expect.stringContaining("Not Found") });
  });
});
