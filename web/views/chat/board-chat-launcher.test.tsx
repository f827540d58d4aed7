// @vitest-environment jsdom
import { QueryClientProvider } from "@tanstack/react-query";
import { cleanup, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import type { ChatSendInput, ChatThread } from "../../ai/chat";
import type { DashboardInput } from "../../ai/dashboard";
import { standInDataLayer } from "../../data-layer/testing/stand-in-layer";
import type { DataLayer } from "../../data-layer/module";
import { createQueryClient } from "../../hooks/query-client";
import { BoardChatLauncher } from "./board-chat-launcher";
import { loadMarkdownRenderer } from "../markdown";

// The views load the Markdown renderer on first use; here it is there from the start.
beforeAll(loadMarkdownRenderer);

afterEach(cleanup);

const input = { metrics: { openReviewCount: 0 }, items: [] } as unknown as DashboardInput;

function fakeChat(stored: ChatThread) {
  const sent: ChatSendInput[] = [];
  const state = { stored, loads: 0, fail: false as boolean | string, nextThread: "thread-2" };
  standInDataLayer({
    getDesktopChatThread: async () => {
      state.loads += 1;
      return state.stored;
    },
    sendDesktopChatMessage: async (question: ChatSendInput) => {
      sent.push(question);
      if (state.fail !== false)
        throw state.fail === true ? new Error("Codex error: Codex is not signed in.") : state.fail;
      const threadId = question.threadId || state.nextThread;
      return {
        threadId,
        userMessage: { id: "u", role: "user", content: question.message, createdAt: "2024-05-10T12:00:00.000Z" },
        assistantMessage: {
          id: "a",
          role: "assistant",
          content: `**Answer** to ${question.message}`,
          createdAt: "2024-05-10T12:00:00.001Z",
        },
      };
    },
    clearDesktopChatThread: async () => {
      state.stored = { threadId: "", messages: [] };
      return state.stored;
    },
  } as unknown as Partial<DataLayer>);
  const user = userEvent.setup();
  render(
    <QueryClientProvider client={createQueryClient()}>
      <BoardChatLauncher boardFingerprint="is:open" dashboardInput={input} />
    </QueryClientProvider>,
  );
  return { sent, state, user };
}

const stored: ChatThread = {
  threadId: "thread-1",
  messages: [
    { id: "1", role: "user", content: "Which one first?", createdAt: "2024-05-10T11:00:00.000Z" },
    { id: "2", role: "assistant", content: "Start with #42.", model: "gpt-5.5", createdAt: "2024-05-10T11:00:01.000Z" },
  ],
};

async function openPanel(chat: ReturnType<typeof fakeChat>) {
  await chat.user.click(screen.getByRole("button", { name: "Open the board chat" }));
  return screen.findByRole("dialog", { name: "Board chat" });
}

describe("the board chat", () => {
  it("opens from its launcher with the stored conversation and a focused composer", async () => {
    const chat = fakeChat(stored);
    expect(screen.getByRole("button", { name: "Open the board chat" })).toHaveProperty(
      "textContent",
      "Ask about your board",
    );
    const panel = await openPanel(chat);
    expect(panel.textContent).toContain("grounded in your filtered cards");
    expect(await screen.findByText("Start with #42.")).toBeTruthy();
    expect(screen.getByText("Which one first?")).toBeTruthy();
    expect(document.activeElement).toBe(screen.getByPlaceholderText("Ask about your board…"));
  });

  it("sends a question to the loaded thread with the board, shows the answer as Markdown, and keeps the thread", async () => {
    const chat = fakeChat(stored);
    await openPanel(chat);
    await screen.findByText("Start with #42.");
    await chat.user.type(screen.getByPlaceholderText("Ask about your board…"), "  And then?  {Enter}");
    expect((await screen.findByText("Answer")).tagName).toBe("STRONG");
    expect(chat.sent[0]).toEqual({
      threadId: "thread-1",
      boardFingerprint: "is:open",
      message: "And then?",
      dashboardInput: input,
    });
  });

  it.each<[string, boolean | string, string]>([
    ["its sentence", true, "Codex error: Codex is not signed in."],
    ["the general sentence when the failure says nothing", "", "Something went wrong. Try again."],
  ])("shows the error line of a failed answer with %s", async (_name, failure, line) => {
    const chat = fakeChat({ threadId: "", messages: [] });
    await openPanel(chat);
    chat.state.fail = failure;
    await chat.user.type(await screen.findByPlaceholderText("Ask about your board…"), "Hello?");
    await chat.user.click(screen.getByRole("button", { name: "Send" }));
    expect((await screen.findByRole("alert")).textContent).toBe(line);
    expect(screen.getByText("Hello?")).toBeTruthy();
  });

  it("starts a new chat: empty conversation, and the next question opens a new thread even after one made in this opening", async () => {
    const chat = fakeChat({ threadId: "", messages: [] });
    await openPanel(chat);
    expect(await screen.findByText(/Ask anything about the pull requests on your applied board/)).toBeTruthy();
    await chat.user.type(screen.getByPlaceholderText("Ask about your board…"), "First{Enter}");
    await screen.findByText("to First", { exact: false });
    await chat.user.type(screen.getByPlaceholderText("Ask about your board…"), "Second{Enter}");
    await screen.findByText("to Second", { exact: false });
    expect(chat.sent.map((question) => question.threadId)).toEqual(["", "thread-2"]);

    await chat.user.click(screen.getByRole("button", { name: "Start a new chat" }));
    expect(await screen.findByText(/Ask anything about the pull requests/)).toBeTruthy();
    chat.state.nextThread = "thread-3";
    await chat.user.type(screen.getByPlaceholderText("Ask about your board…"), "Third{Enter}");
    await screen.findByText("to Third", { exact: false });
    expect(chat.sent.at(-1)!.threadId).toBe("");
  });

  it("closes with its button or Escape and reloads the stored thread at every opening", async () => {
    const chat = fakeChat(stored);
    await openPanel(chat);
    await screen.findByText("Start with #42.");
    await chat.user.click(screen.getByRole("button", { name: "Close chat" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    await openPanel(chat);
    await waitFor(() => expect(chat.state.loads).toBe(2));
    await chat.user.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
