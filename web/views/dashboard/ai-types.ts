// The shape of the AI dashboard answer the dashboard reads.
export type AgendaKind = "reply_needed" | "quick_recheck" | "judgment_call" | "first_pass" | "nudge_author";

export interface StartHereContent {
  headline: string;
  entries: { pullRequestId: string; kind: AgendaKind; why: string }[];
  remainder?: string;
}

export interface WhatMovedContent {
  entries: { pullRequestId: string; actor: string; headline: string; consequence: string }[];
}

export interface AiCard {
  pullRequestId: string;
  summary: string;
  sinceYouLooked: string;
  nextAction: string;
}

export interface AiDashboardAnswer {
  content: { startHere: StartHereContent; whatMoved: WhatMovedContent; cards: AiCard[] };
  generatedAt: string;
  model: string;
  isStale: boolean;
}
