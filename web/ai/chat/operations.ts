// The board chat's operations: one running conversation per board filter,
// stored in chat_threads and chat_messages. A question is answered first and
// stored afterwards, so a failed question leaves no trace. Writes are single
// statements outside the write lock: the chat shares no rows with other work.

import { v4 as uuidv4 } from "uuid";
import type { Database } from "../../store/database";
import type { DashboardInput } from "../dashboard/types";
import { cutToCodeUnits } from "../prompt-text";
import type { AiProviderConfig, ChatCallRequest } from "../types";
import { cutChatMessage, emptyAnswerMessage, emptyQuestionMessage, maxChatMessageUnits } from "./messages";
import { buildBoardChatPrompt } from "./prompt";

export interface ChatMessage {
  id: string;
  role: "user" | "assistant" | "system";
  content: string;
  model?: string;
  createdAt: string;
}

export interface ChatThread {
  /** The empty text when the board has no active thread. */
  threadId: string;
  messages: ChatMessage[];
}

export interface ChatSendInput {
  threadId?: string;
  boardFingerprint: string;
  message: string;
  dashboardInput: DashboardInput;
}

export interface ChatSendResult {
  threadId: string;
  userMessage: ChatMessage;
  assistantMessage: ChatMessage;
}

export interface ChatEnvironment {
  database(): Promise<Database>;
  /** Fails with "AI mode is not enabled. Turn it on in Settings." when AI cannot be used. */
  resolveAiProviderConfig(database: Database): Promise<AiProviderConfig>;
  runChatCall(config: AiProviderConfig, request: ChatCallRequest): Promise<string>;
  withDiscussionExcerpts(database: Database, input: DashboardInput): Promise<DashboardInput>;
  /** Milliseconds since the epoch. */
  now(): number;
  newId?(): string;
}

const historyLimit = 40;
const titleLimit = 60;

/** The first question with white space collapsed, cut to 60 units and "…" (never half a character). */
export function chatThreadTitle(question: string): string {
  const collapsed = question.replace(/\s+/g, " ").trim();
  return collapsed.length > titleLimit ? `${cutToCodeUnits(collapsed, titleLimit)}…` : collapsed;
}

interface ThreadRow {
  id: string;
}

interface MessageRow {
  id: string;
  role: ChatMessage["role"];
  content: string;
  model: string | null;
  created_at: string;
}

function messageOf(row: MessageRow): ChatMessage {
  const message: ChatMessage = { id: row.id, role: row.role, content: row.content, createdAt: row.created_at };
  if (row.model !== null) message.model = row.model;
  return message;
}

async function activeThreadId(database: Database, boardFingerprint: string): Promise<string | undefined> {
  const rows = await database.select<ThreadRow>(
    `select id from chat_threads where board_fingerprint = $1 and archived_at is null
     order by updated_at desc limit 1`,
    [boardFingerprint],
  );
  return rows[0]?.id;
}

/** The thread, when it is still active and belongs to this board filter. */
async function countedThreadId(
  database: Database,
  threadId: string | undefined,
  boardFingerprint: string,
): Promise<string | undefined> {
  if (!threadId) return undefined;
  const rows = await database.select<ThreadRow>(
    "select id from chat_threads where id = $1 and board_fingerprint = $2 and archived_at is null",
    [threadId, boardFingerprint],
  );
  return rows[0]?.id;
}

async function threadMessages(database: Database, threadId: string): Promise<ChatMessage[]> {
  // A longer message stored before replies were cut is read only as far as it is drawn
  // (substr counts characters, never fewer than the units kept).
  const rows = await database.select<MessageRow>(
    `select id, role, substr(content, 1, $2) as content, model, created_at from chat_messages
     where thread_id = $1 order by created_at asc, id asc`,
    [threadId, maxChatMessageUnits + 1],
  );
  return rows.map((row) => messageOf({ ...row, content: cutChatMessage(row.content) }));
}

const emptyThread = (): ChatThread => ({ threadId: "", messages: [] });

export function createChatOperations(env: ChatEnvironment) {
  const newId = env.newId ?? (() => uuidv4());

  return {
    async getDesktopChatThread(boardFingerprint: string): Promise<ChatThread> {
      const database = await env.database();
      const threadId = await activeThreadId(database, boardFingerprint);
      if (threadId === undefined) return emptyThread();
      return { threadId, messages: await threadMessages(database, threadId) };
    },

    async sendDesktopChatMessage(input: ChatSendInput): Promise<ChatSendResult> {
      const database = await env.database();
      const config = await env.resolveAiProviderConfig(database);
      const question = typeof input.message === "string" ? input.message.trim() : "";
      if (question === "") throw new Error(emptyQuestionMessage);
      const boardFingerprint = input.boardFingerprint ?? "";

      const threadId = await countedThreadId(database, input.threadId, boardFingerprint);
      const earlier = threadId === undefined ? [] : await threadMessages(database, threadId);
      const history = earlier
        .filter((message): message is ChatMessage & { role: "user" | "assistant" } => message.role !== "system")
        .slice(-historyLimit)
        .map(({ role, content }) => ({ role, content }));
      history.push({ role: "user", content: question });

      const board = await env.withDiscussionExcerpts(database, input.dashboardInput);
      const answer = (await env.runChatCall(config, { system: buildBoardChatPrompt(board), messages: history })).trim();
      if (answer === "") throw new Error(emptyAnswerMessage);
      const reply = cutChatMessage(answer);

      // Each stored time strictly later than the one before it in the thread, so
      // the order survives a reload even when the clock has not moved (or went back).
      const latest = earlier.length === 0 ? Number.NEGATIVE_INFINITY : Date.parse(earlier.at(-1)!.createdAt);
      const asked = Math.max(env.now(), Number.isFinite(latest) ? latest + 1 : Number.NEGATIVE_INFINITY);
      const askedAt = new Date(asked).toISOString();
      const answeredAt = new Date(Math.max(env.now(), asked + 1)).toISOString();
      const thread = threadId ?? newId();
      if (threadId === undefined) {
        await database.execute(
          `insert into chat_threads (id, board_fingerprint, title, created_at, updated_at, archived_at)
           values ($1, $2, $3, $4, $4, null)`,
          [thread, boardFingerprint, chatThreadTitle(question), askedAt],
        );
      }
      const userMessage: ChatMessage = { id: newId(), role: "user", content: question, createdAt: askedAt };
      const assistantMessage: ChatMessage = {
        id: newId(),
        role: "assistant",
        content: reply,
        model: config.model,
        createdAt: answeredAt,
      };
      for (const message of [userMessage, assistantMessage]) {
        await database.execute(
          "insert into chat_messages (id, thread_id, role, content, model, created_at) values ($1, $2, $3, $4, $5, $6)",
          [message.id, thread, message.role, message.content, message.model ?? null, message.createdAt],
        );
      }
      await database.execute("update chat_threads set updated_at = $1 where id = $2", [answeredAt, thread]);
      return { threadId: thread, userMessage, assistantMessage };
    },

    async clearDesktopChatThread(boardFingerprint: string): Promise<ChatThread> {
      const database = await env.database();
      await database.execute(
        "update chat_threads set archived_at = $1 where board_fingerprint = $2 and archived_at is null",
        [new Date(env.now()).toISOString(), boardFingerprint],
      );
      return emptyThread();
    },
  };
}

export type ChatOperations = ReturnType<typeof createChatOperations>;
