// The two contracts every model call of the app goes through, whatever the
// provider: a structured call (one parsed JSON value out, which the caller's
// normaliser then checks) and a chat call (plain reply text out).

import type { AiProvider } from "./settings";

export type StructuredSchemaName = "ai_dashboard" | "turn_inference" | "pr_brief" | "pr_review";

export interface AiProviderConfig {
  readonly provider: AiProvider;
  readonly model: string;
  /** OpenRouter only. */
  readonly apiKey?: string;
}

export interface StructuredCallRequest {
  readonly system: string;
  readonly user: string;
  readonly schemaName: StructuredSchemaName;
  /** A draft-07 JSON Schema object. */
  readonly schema: Readonly<Record<string, unknown>>;
}

export interface ChatMessage {
  readonly role: "user" | "assistant";
  readonly content: string;
}

export interface ChatCallRequest {
  readonly system: string;
  /** Oldest first; the last one is the new user message. */
  readonly messages: readonly ChatMessage[];
}

/** Answers the parsed JSON value; fails with an Error carrying one user sentence. */
export type StructuredCall = (config: AiProviderConfig, request: StructuredCallRequest) => Promise<unknown>;

/** Answers the reply trimmed and never empty; fails with an Error carrying one user sentence. */
export type ChatCall = (config: AiProviderConfig, request: ChatCallRequest) => Promise<string>;
