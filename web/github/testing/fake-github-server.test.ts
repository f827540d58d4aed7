import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { request as httpsRequest } from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FakeGithub } from "./fake-github";
import { startFakeGithubServer, type RunningFakeGithubServer } from "./fake-github-server";

const hostName = "ghe.kestrova.test";

interface Answer {
  status: number;
  headers: Record<string, string | string[] | undefined>;
  body: string;
}

/** A plain Node HTTPS request that trusts only the generated certificate and maps the host to loopback. */
function send(
  server: RunningFakeGithubServer,
  ca: Buffer,
  method: string,
  path: string,
  headers: Record<string, string>,
  body?: string,
) {
  return new Promise<Answer>((resolve, reject) => {
    const request = httpsRequest(
      {
        host: hostName,
        port: server.port,
        method,
        path,
        headers,
        ca,
        servername: hostName,
        lookup: (_host, options, callback) => {
          if ((options as { all?: boolean }).all) callback(null, [{ address: "127.0.0.1", family: 4 }]);
          else (callback as (error: null, address: string, family: number) => void)(null, "127.0.0.1", 4);
        },
      },
      (response) => {
        const chunks: Buffer[] = [];
        response.on("data", (chunk: Buffer) => chunks.push(chunk));
        response.on("end", () =>
          resolve({
            status: response.statusCode ?? 0,
            headers: response.headers,
            body: Buffer.concat(chunks).toString("utf8"),
          }),
        );
      },
    );
    request.on("error", reject);
    request.end(body);
  });
}

const hasOpenssl = spawnSync("openssl", ["version"]).status === 0;

describe.skipIf(!hasOpenssl)("the fake GitHub over HTTPS", () => {
  let directory: string;
  let certificate: Buffer;
  let server: RunningFakeGithubServer;

  beforeAll(async () => {
    directory = mkdtempSync(join(tmpdir(), "fake-github-tls-"));
    execFileSync(
      "openssl",
      [
        "req",
        "-x509",
        "-newkey",
        "rsa:2048",
        "-nodes",
        "-days",
        "2",
        "-subj",
        `/CN=${hostName}`,
        "-addext",
        `subjectAltName=DNS:${hostName}`,
        "-keyout",
        join(directory, "key.pem"),
        "-out",
        join(directory, "cert.pem"),
      ],
      { stdio: "ignore" },
    );
    certificate = readFileSync(join(directory, "cert.pem"));
    const fake = new FakeGithub({ flavour: "enterprise", token: "ghp_e2e" });
    for (let index = 0; index < 3; index += 1) fake.addPullRequest("acme/app");
    server = await startFakeGithubServer({
      fake,
      hostName,
      tls: { cert: certificate, key: readFileSync(join(directory, "key.pem")) },
    });
  });

  afterAll(async () => {
    await server?.close();
    rmSync(directory, { recursive: true, force: true });
  });

  it("serves REST under /api/v3 with absolute page links on its own host", async () => {
    expect(server.apiBaseUrl).toBe(`https://${hostName}:${server.port}/api/v3`);
    const answer = await send(server, certificate, "GET", "/api/v3/repos/acme/app/pulls?per_page=2", {
      authorization: "token ghp_e2e",
      origin: "kestrova-asset://localhost",
    });
    expect(answer.status).toBe(200);
    expect(JSON.parse(answer.body)).toHaveLength(2);
    expect(answer.headers.link).toContain(
      `<https://${hostName}:${server.port}/api/v3/repos/acme/app/pulls?per_page=2&page=2>; rel="next"`,
    );
    expect(answer.headers["access-control-allow-origin"]).toBe("*");
    expect(answer.headers["access-control-expose-headers"]).toMatch(/\bLink\b/);
  });

  it("answers a CORS preflight for the headers the client sends", async () => {
    const answer = await send(server, certificate, "OPTIONS", "/api/graphql", {
      origin: "kestrova-asset://localhost",
      "access-control-request-method": "POST",
      "access-control-request-headers": "authorization, content-type",
    });
    expect(answer.status).toBe(204);
    expect(String(answer.headers["access-control-allow-headers"])).toMatch(/Authorization/);
    expect(String(answer.headers["access-control-allow-methods"])).toMatch(/POST/);
  });

  it("answers GraphQL at /api/graphql and refuses a wrong token", async () => {
    const query = JSON.stringify({
      query: 'query { repository(owner: "acme", name: "app") { pullRequest(number: 2) { number title } } }',
    });
    const answer = await send(
      server,
      certificate,
      "POST",
      "/api/graphql",
      { authorization: "bearer ghp_e2e", "content-type": "application/json" },
      query,
    );
    expect(JSON.parse(answer.body)).toEqual({
      data: { repository: { pullRequest: { number: 2, title: "Change number 2" } } },
    });

    const refused = await send(server, certificate, "GET", "/api/v3/user", { authorization: "token nope" });
    expect(refused.status).toBe(401);
  });
});

describe("the fake GitHub over plain HTTP", () => {
  it("serves the same answers to fetch and drops the connection on a network fault", async () => {
    const fake = new FakeGithub({ flavour: "enterprise" });
    fake.addPullRequest("acme/app");
    const server = await startFakeGithubServer({ fake });
    try {
      const headers = { authorization: `token ${fake.token}` };
      const answer = await fetch(`${server.apiBaseUrl}/repos/acme/app/pulls/1`, { headers });
      expect(answer.status).toBe(200);
      expect(await answer.json()).toMatchObject({ number: 1, html_url: `${server.url}/acme/app/pull/1` });

      fake.inject({ path: "/user" }, { kind: "network-error" });
      await expect(fetch(`${server.apiBaseUrl}/user`, { headers })).rejects.toThrow();
      expect((await fetch(`${server.apiBaseUrl}/user`, { headers })).status).toBe(200);
    } finally {
      await server.close();
    }
  });
});
