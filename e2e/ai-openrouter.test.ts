// The structured and chat calls in the real app on the OpenRouter provider:
// the page's own request to https://openrouter.ai, which this test maps to a
// fake on loopback (on a free port the app takes in automation mode only) with
// a certificate the app trusts in automation mode only.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FakeOpenRouter } from "../web/ai/openrouter/testing/fake-openrouter";
import {
  openRouterHostName,
  openRouterTestBaseScript,
  startFakeOpenRouterServer,
  type RunningFakeOpenRouterServer,
} from "../web/ai/openrouter/testing/fake-openrouter-server";
import { launchApp, type RunningApp } from "./harness/app";
import { mapHostToLoopback } from "./harness/hosts";
import { makeCertificate, type TestCertificate } from "./harness/tls";

const apiKey = "sk-or-v1-e2e-0123456789abcdef";

let cert: TestCertificate;
let server: RunningFakeOpenRouterServer;
let unmapHost: () => void;
let app: RunningApp;

beforeAll(async () => {
  cert = makeCertificate([openRouterHostName]);
  server = await startFakeOpenRouterServer({
    fake: new FakeOpenRouter(apiKey),
    tls: { cert: cert.cert, key: cert.key },
    // A free port: 443 may be anybody's on a shared machine.
    port: 0,
  });
  unmapHost = mapHostToLoopback(openRouterHostName);
  app = await launchApp({ env: { KESTROVA_TEST_TLS_CERT: cert.certFile } });
  await app.ready();
  await app.session.execute(openRouterTestBaseScript(server));
});

afterAll(async () => {
  await app?.stop();
  await server?.close();
  unmapHost?.();
  cert?.remove();
});

interface Outcome {
  ok: boolean;
  value: unknown;
}

const call = (kind: "structured" | "chat", request: unknown) =>
  app.run<Outcome>(
    `const ai = (await test.ai()).pageModelCalls;
     const config = await ai.resolveAiProviderConfig();
     const answer = args[0] === "structured" ? ai.runStructuredCall(config, args[1]) : ai.runChatCall(config, args[1]);
     return answer.then((value) => ({ ok: true, value }), (error) => ({ ok: false, value: error.message }));`,
    kind,
    request,
  );

const structured = { system: "Sort.", user: "PR #7", schemaName: "ai_dashboard", schema: { type: "object" } };

describe("OpenRouter calls in the app", () => {
  it("need the key before AI mode turns on, then reach OpenRouter with it", async () => {
    const save = (input: unknown) =>
      app.run<Outcome>(
        `return (await test.dataLayer()).saveDesktopAiSettings(args[0])
           .then((value) => ({ ok: true, value }), (error) => ({ ok: false, value: error.message }));`,
        input,
      );
    expect(await save({ provider: "openrouter", enabled: true })).toEqual({
      ok: false,
      value: "An OpenRouter API key is required to enable AI mode.",
    });
    expect(await save({ apiKey: `  ${apiKey} `, provider: "openrouter", enabled: true })).toEqual({
      ok: true,
      value: { enabled: true, provider: "openrouter", model: "anthropic/claude-sonnet-4.6", apiKeyConfigured: true },
    });

    server.fake.script({ content: '{"ai_dashboard":{"items":[]}}' });
    expect(await call("structured", structured)).toEqual({ ok: true, value: { ai_dashboard: { items: [] } } });
    const posts = server.fake.requests.filter((r) => r.method === "POST");
    expect(posts).toHaveLength(1);
    expect(posts[0]!.url).toBe(`https://openrouter.ai:${server.port}/api/v1/chat/completions`);
    expect(posts[0]!.headers).toMatchObject({ authorization: `Bearer ${apiKey}`, "x-openrouter-title": "Kestrova" });
    expect(posts[0]!.body).toMatchObject({
      model: "anthropic/claude-sonnet-4.6",
      response_format: { type: "json_schema", json_schema: { name: "ai_dashboard", strict: true } },
      stream: false,
    });
  });

  it("answer a chat reply, and a failing status as its sentence with one request", async () => {
    server.fake.script(
      { content: "  Review PR #7.  " },
      { status: 402, body: { error: { message: "Insufficient credits" } } },
    );
    const chat = { system: "Help.", messages: [{ role: "user", content: "Next?" }] };
    expect(await call("chat", chat)).toEqual({ ok: true, value: "Review PR #7." });
    const before = server.fake.requests.filter((r) => r.method === "POST").length;
    expect(await call("chat", chat)).toEqual({
      ok: false,
      value: "OpenRouter reports insufficient credits on your account.",
    });
    expect(server.fake.requests.filter((r) => r.method === "POST").length).toBe(before + 1);
  });

  it("report a broken connection as unreachable", async () => {
    server.fake.script({ networkFailure: true });
    expect(await call("structured", structured)).toEqual({
      ok: false,
      value: "Could not reach OpenRouter. Check your network connection and try again.",
    });
  });
});
