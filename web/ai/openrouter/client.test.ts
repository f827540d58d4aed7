import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { StructuredCallRequest } from "../types";
import {
  openRouterBase,
  openRouterBaseUrl,
  openRouterChatCall,
  openRouterStructuredCall,
  openRouterTestBaseKey,
} from "./client";
import { FakeOpenRouter, type FakeOpenRouterAnswer } from "./testing/fake-openrouter";

const request: StructuredCallRequest = {
  system: "You sort pull requests.",
  user: "PR #7",
  schemaName: "ai_dashboard",
  schema: {
    type: "object",
    additionalProperties: false,
    properties: { items: { type: "array" } },
    required: ["items"],
  },
};

let fake: FakeOpenRouter;
beforeEach(() => {
  fake = new FakeOpenRouter("sk-or-v1-test");
});

const structured = (options: { timeLimitMs?: number } = {}) =>
  openRouterStructuredCall("sk-or-v1-test", "anthropic/claude-sonnet-4.6", request, { fetch: fake.fetch, ...options });
const chat = () =>
  openRouterChatCall(
    "sk-or-v1-test",
    "openai/gpt-5",
    "Be brief.",
    [
      { role: "user", content: "Hi" },
      { role: "assistant", content: "Hello." },
      { role: "user", content: "What now?" },
    ],
    { fetch: fake.fetch },
  );

describe("the requests", () => {
  it("send the structured body with the strict schema, the key and the title", async () => {
    fake.script({ content: '{"items":[]}' });
    expect(await structured()).toEqual({ items: [] });
    expect(fake.requests).toHaveLength(1);
    const sent = fake.requests[0]!;
    expect(sent.method).toBe("POST");
    expect(sent.url).toBe("https://openrouter.ai/api/v1/chat/completions");
    expect(sent.headers).toMatchObject({
      authorization: "Bearer sk-or-v1-test",
      "x-openrouter-title": "Kestrova",
      "content-type": "application/json",
    });
    expect(sent.body).toEqual({
      model: "anthropic/claude-sonnet-4.6",
      messages: [
        { role: "system", content: "You sort pull requests." },
        { role: "user", content: "PR #7" },
      ],
      response_format: {
        type: "json_schema",
        json_schema: { name: "ai_dashboard", strict: true, schema: request.schema },
      },
      stream: false,
    });
    expect(Object.keys(sent.body as object)).toEqual(["model", "messages", "response_format", "stream"]);
  });

  it("send the chat body with the conversation unchanged and answer the reply trimmed", async () => {
    fake.script({ content: "\n  Review PR #7 first.  " });
    expect(await chat()).toBe("Review PR #7 first.");
    expect(fake.requests[0]!.body).toEqual({
      model: "openai/gpt-5",
      messages: [
        { role: "system", content: "Be brief." },
        { role: "user", content: "Hi" },
        { role: "assistant", content: "Hello." },
        { role: "user", content: "What now?" },
      ],
      stream: false,
    });
  });

  it("a wrong key is refused by the fake as by OpenRouter", async () => {
    fake = new FakeOpenRouter("sk-or-v1-other");
    await expect(structured()).rejects.toThrow("OpenRouter rejected the API key. Check the key in Settings.");
  });
});

describe("the answers", () => {
  const empty = "OpenRouter returned an empty response. Try again.";
  const notJson = "OpenRouter returned a response that was not valid JSON. Try again or switch models.";
  it.each<[string, FakeOpenRouterAnswer, string]>([
    ["blank content", { content: "" }, empty],
    ["no content", { content: null }, empty],
    ["no choices", { noChoices: true }, empty],
    ["content of blanks only", { content: "   " }, notJson],
    ["a fenced block", { content: '```json\n{"items":[]}\n```' }, notJson],
    ["prose", { content: "Sure." }, notJson],
    [
      "an error message in a 200",
      { status: 200, body: { error: { message: "  Provider returned error  ", code: 502 } } },
      "OpenRouter error: Provider returned error",
    ],
    ["a blank error message in a 200", { status: 200, body: { error: { message: "  " } } }, empty],
    [
      "a 200 that is not JSON",
      { status: 200, body: "<html>gateway</html>" },
      "OpenRouter request failed with status 200.",
    ],
    ["a 200 that is a JSON array", { status: 200, body: [] }, "OpenRouter request failed with status 200."],
    [
      "401 with any body",
      { status: 401, body: { error: { message: "User not found." } } },
      "OpenRouter rejected the API key. Check the key in Settings.",
    ],
    [
      "402",
      { status: 402, body: { error: { message: "Insufficient credits" } } },
      "OpenRouter reports insufficient credits on your account.",
    ],
    ["429", { status: 429, body: "slow down" }, "OpenRouter rate limit reached. Wait a moment and try again."],
    [
      "500 without an error message",
      { status: 500, body: { error: { code: 500 } } },
      "OpenRouter request failed with status 500.",
    ],
    [
      "503 with an error message",
      { status: 503, body: { error: { message: " No endpoints found " } } },
      "OpenRouter error: No endpoints found",
    ],
    ["a 400 whose body is not JSON", { status: 400, body: "bad" }, "OpenRouter request failed with status 400."],
    [
      "a network failure",
      { networkFailure: true },
      "Could not reach OpenRouter. Check your network connection and try again.",
    ],
  ])("%s", async (_name, answer, sentence) => {
    fake.script(answer);
    await expect(structured()).rejects.toThrow(sentence);
    expect(fake.requests).toHaveLength(1);
  });

  it("answer a content named after the schema unchanged", async () => {
    fake.script({ content: '{"ai_dashboard":{"items":[]}}' });
    expect(await structured()).toEqual({ ai_dashboard: { items: [] } });
  });

  it.each<[string, FakeOpenRouterAnswer, string]>([
    ["content of blanks only", { content: " \n " }, empty],
    ["no choices", { noChoices: true }, empty],
    ["429", { status: 429, body: {} }, "OpenRouter rate limit reached. Wait a moment and try again."],
  ])("of a chat: %s", async (_name, answer, sentence) => {
    fake.script(answer);
    await expect(chat()).rejects.toThrow(sentence);
    expect(fake.requests).toHaveLength(1);
  });

  it("end a request that hangs at its time limit", async () => {
    fake.script({ hang: true });
    await expect(structured({ timeLimitMs: 50 })).rejects.toThrow(
      "OpenRouter did not answer within 120 seconds. Try again.",
    );
    expect(fake.requests).toHaveLength(1);
  });

  it("keep the three phrases the background loop stops on", async () => {
    const sentences: string[] = [];
    for (const status of [401, 402, 429]) {
      fake.script({ status, body: {} });
      sentences.push(await structured().then(String, (error: Error) => error.message.toLowerCase()));
    }
    expect(sentences[0]).toContain("openrouter rejected the api key");
    expect(sentences[1]).toContain("insufficient credits");
    expect(sentences[2]).toContain("rate limit reached");
  });
});

describe("the address", () => {
  afterEach(() => vi.unstubAllGlobals());

  it.each<[string, boolean, string | null, string]>([
    ["a normal launch ignores a stored test port", false, "https://openrouter.ai:4433/api/v1", openRouterBaseUrl],
    [
      "automation mode takes the test's port of OpenRouter",
      true,
      "https://openrouter.ai:4433/api/v1",
      "https://openrouter.ai:4433/api/v1",
    ],
    ["nothing stored is the real address", true, null, openRouterBaseUrl],
    ["another host is refused", true, "https://evil.example:4433/api/v1", openRouterBaseUrl],
    [
      "a host that only starts like OpenRouter's is refused",
      true,
      "https://openrouter.ai.evil.example:4433/api/v1",
      openRouterBaseUrl,
    ],
    ["plain http is refused", true, "http://openrouter.ai:4433/api/v1", openRouterBaseUrl],
    ["another path is refused", true, "https://openrouter.ai:4433/other", openRouterBaseUrl],
  ])("%s", (_name, automation, stored, base) => {
    vi.stubGlobal("localStorage", { getItem: (key: string) => (key === openRouterTestBaseKey ? stored : null) });
    expect(openRouterBase(automation)).toBe(base);
  });
});
