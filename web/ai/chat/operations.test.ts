import { describe, expect, it } from "vitest";
import { openTestDatabase } from "../../store/testing/node-database";
import { withDiscussionExcerpts } from "../dashboard/discussion";
import type { DashboardInput } from "../dashboard/types";
import { inputItem } from "../testing/board-items";
import type { AiProviderConfig, ChatCallRequest } from "../types";
import { createChatOperations, type ChatEnvironment } from "./operations";

const emptyBoard: DashboardInput = {
  metrics: {
    openReviewCount: 0,
    repositoryCount: 0,
    yourMoveCount: 0,
    waitingOnAuthorCount: 0,
    stalledCount: 0,
    omittedCount: 0,
  },
  items: [],
};

const notEnabled = "AI mode is not enabled. Turn it on in Settings.";

async function chatHarness() {
  const database = await openTestDatabase();
  const requests: ChatCallRequest[] = [];
  const state = { aiActive: true, reply: (request: ChatCallRequest) => `Answer ${request.messages.length}` };
  let ids = 0;
  const env: ChatEnvironment = {
    database: async () => database,
    async resolveAiProviderConfig(): Promise<AiProviderConfig> {
      if (!state.aiActive) throw new Error(notEnabled);
      return { provider: "codex", model: "gpt-5.5" };
    },
    async runChatCall(_config, request) {
      requests.push(request);
      return state.reply(request);
    },
    withDiscussionExcerpts,
    // A clock that never moves: the answer must still sort after its question.
    now: () => Date.parse("2024-05-10T12:00:00.000Z"),
    // Ids that sort against the insert order, so only the times can order the messages.
    newId: () => `id-${String(1000 - ++ids).padStart(4, "0")}`,
  };
  const ask = (message: string, threadId = "", boardFingerprint = "is:open") =>
    createChatOperations(env).sendDesktopChatMessage({
      threadId,
      boardFingerprint,
      message,
      dashboardInput: emptyBoard,
    });
  const count = async (table: string) =>
    Number((await database.select<{ n: number }>(`select count(*) as n from ${table}`))[0]!.n);
  return { database, env, requests, state, ask, count, ops: () => createChatOperations(env) };
}

describe("board chat", () => {
  it("stores a first question trimmed under a new thread titled with its white space collapsed, and reads it back in order", async () => {
    const chat = await chatHarness();
    const sent = await chat.ask("  which   one\tneeds me  first?  ");
    expect(sent.userMessage).toMatchObject({ role: "user", content: "which   one\tneeds me  first?" });
    expect(sent.assistantMessage).toMatchObject({ role: "assistant", content: "Answer 1", model: "gpt-5.5" });
    expect(sent.userMessage).not.toHaveProperty("model");
    expect(sent.assistantMessage.createdAt > sent.userMessage.createdAt).toBe(true);
    const [thread] = await chat.database.select<{ title: string; updated_at: string }>(
      "select title, updated_at from chat_threads",
    );
    expect(thread).toEqual({ title: "which one needs me first?", updated_at: sent.assistantMessage.createdAt });

    // A new page's instance reads the same thread, question first.
    const again = await chat.ops().getDesktopChatThread("is:open");
    expect(again.threadId).toBe(sent.threadId);
    expect(again.messages).toEqual([sent.userMessage, sent.assistantMessage]);
    expect(chat.requests[0]!.system).toContain("There are no open pull requests on the board right now.");
  });

  it.each([
    ["a 100-character question", "q".repeat(100), `${"q".repeat(60)}…`],
    ["a cut at a surrogate pair", `${"q".repeat(59)}😀 more`, `${"q".repeat(59)}…`],
  ])("titles %s with its first 60 units", async (_name, question, title) => {
    const chat = await chatHarness();
    await chat.ask(question);
    expect((await chat.database.select<{ title: string }>("select title from chat_threads"))[0]!.title).toBe(title);
  });

  it("sends the last 40 messages of the thread and the new question, and keeps one thread", async () => {
    const chat = await chatHarness();
    const first = await chat.ask("question 0");
    for (let index = 1; index < 25; index += 1) await chat.ask(`question ${index}`, first.threadId);
    const last = chat.requests.at(-1)!.messages;
    expect(last).toHaveLength(41);
    expect(last[0]).toEqual({ role: "user", content: "question 4" });
    expect(last.at(-1)).toEqual({ role: "user", content: "question 24" });
    expect(await chat.count("chat_threads")).toBe(1);
    const thread = await chat.ops().getDesktopChatThread("is:open");
    expect(thread.messages.map((message) => message.content).slice(-2)).toEqual(["question 24", "Answer 41"]);
  });

  it("keeps one conversation per board filter, and a thread id of another filter starts a new thread there", async () => {
    const chat = await chatHarness();
    const mine = await chat.ask("on my filter");
    const other = await chat.ask("on the other filter", mine.threadId, "repo:octo/app");
    expect(other.threadId).not.toBe(mine.threadId);
    expect(chat.requests.at(-1)!.messages).toEqual([{ role: "user", content: "on the other filter" }]);
    expect((await chat.ops().getDesktopChatThread("is:open")).messages.map((m) => m.content)).toEqual([
      "on my filter",
      "Answer 1",
    ]);
    expect((await chat.ops().getDesktopChatThread("repo:octo/app")).threadId).toBe(other.threadId);
    expect(await chat.ops().getDesktopChatThread("")).toEqual({ threadId: "", messages: [] });
  });

  it("starts a new chat: the board shows no thread, and the next question opens a new one without the archived messages", async () => {
    const chat = await chatHarness();
    const before = await chat.ask("old question");
    await chat.ask("another", "", "repo:octo/app");
    expect(await chat.ops().clearDesktopChatThread("is:open")).toEqual({ threadId: "", messages: [] });
    expect(await chat.ops().getDesktopChatThread("is:open")).toEqual({ threadId: "", messages: [] });
    // The other filter's thread is untouched.
    expect((await chat.ops().getDesktopChatThread("repo:octo/app")).messages).toHaveLength(2);

    const after = await chat.ask("new question", before.threadId);
    expect(after.threadId).not.toBe(before.threadId);
    expect(chat.requests.at(-1)!.messages).toEqual([{ role: "user", content: "new question" }]);
    // Archived rows stay in the database.
    expect(await chat.count("chat_messages")).toBe(6);
  });

  it.each([
    [
      "an empty question",
      (chat: Awaited<ReturnType<typeof chatHarness>>) => chat.ask(" \n "),
      "Type a question to ask about your board.",
    ],
    [
      "a reply of white space",
      (chat: Awaited<ReturnType<typeof chatHarness>>) => {
        chat.state.reply = () => "  \n ";
        return chat.ask("hello?");
      },
      "The model returned an empty answer. Try again.",
    ],
    [
      "AI that is off",
      (chat: Awaited<ReturnType<typeof chatHarness>>) => {
        chat.state.aiActive = false;
        return chat.ask("hello?");
      },
      notEnabled,
    ],
    [
      "a provider failure",
      (chat: Awaited<ReturnType<typeof chatHarness>>) => {
        chat.state.reply = () => {
          throw new Error("Codex error: Codex is not signed in.");
        };
        return chat.ask("hello?");
      },
      "Codex error: Codex is not signed in.",
    ],
  ])("fails on %s with its sentence and stores nothing", async (_name, act, sentence) => {
    const chat = await chatHarness();
    await expect(act(chat)).rejects.toThrow(sentence);
    expect(await chat.count("chat_threads")).toBe(0);
    expect(await chat.count("chat_messages")).toBe(0);
  });

  it("grounds the answer in the board with each item's stored discussion", async () => {
    const chat = await chatHarness();
    const item = inputItem({ number: 42, title: "Add retry logic" });
    await chat.ops().sendDesktopChatMessage({
      threadId: "",
      boardFingerprint: "is:open",
      message: "what about #42?",
      dashboardInput: { metrics: { ...emptyBoard.metrics, openReviewCount: 1 }, items: [item] },
    });
    expect(chat.requests[0]!.system).toContain("\n- octo/app#42 — Add retry logic\n");
  });

  it("cuts a runaway reply before it is stored, and reads a longer stored one back cut", async () => {
    const chat = await chatHarness();
    const kept = `${"r".repeat(31_999)}😀`;
    chat.state.reply = () => `${kept} and then megabytes more`;
    const sent = await chat.ask("tell me everything");
    const shortened = `${"r".repeat(31_999)}\n\n(reply shortened)`;
    expect(sent.assistantMessage.content).toBe(shortened);
    const [stored] = await chat.database.select<{ n: number }>(
      "select length(content) as n from chat_messages where role = 'assistant'",
    );
    expect(stored!.n).toBe(shortened.length);

    // A reply stored whole before replies were cut; it also reaches the model cut.
    await chat.database.execute("update chat_messages set content = $1 where role = 'assistant'", [
      "x".repeat(200_000),
    ]);
    const thread = await chat.ops().getDesktopChatThread("is:open");
    expect(thread.messages[1]!.content).toBe(`${"x".repeat(32_000)}\n\n(reply shortened)`);
    chat.state.reply = () => "short";
    await chat.ask("and now?", sent.threadId);
    expect(chat.requests.at(-1)!.messages[1]!.content).toBe(thread.messages[1]!.content);
    // A reply at the bound, and one that was cut before, read back as they are.
    expect(
      (await chat.ops().getDesktopChatThread("is:open")).messages.slice(1, 4).map((m) => m.content.length),
    ).toEqual([32_000 + "\n\n(reply shortened)".length, "and now?".length, "short".length]);
  });
});
