// The model's dashboard answer, repaired where an entry can simply be dropped
// and rejected only when the Start here headline is missing.

import { assertMatchesSchema } from "../schema-check";
import { isRecord } from "../../edge/values";
import { cutAnswerTexts, trimmedText } from "../text";
import { aiDashboardSchema } from "./schema";
import {
  agendaKinds,
  type AgendaEntry,
  type AgendaKind,
  type AiDashboardContent,
  type AnswerCard,
  type WhatMovedEntry,
} from "./types";

export const missingHeadlineMessage =
  "The model's answer left out the Start here headline, so the dashboard was not updated. Try again, or pick another model in Settings.";

const maxAgendaEntries = 6;
const maxMovedEntries = 6;
const maxCards = 18;

const objectOrEmpty = (value: unknown): Record<string, unknown> => (isRecord(value) ? value : {});

export function normalizeDashboardResponse(answer: unknown, knownPullRequestIds: Iterable<string>): AiDashboardContent {
  const known = new Set(knownPullRequestIds);
  const root = objectOrEmpty(answer);
  const startHere = objectOrEmpty(root.startHere);
  const headline = trimmedText(startHere.headline);
  if (headline === "") throw new Error(missingHeadlineMessage);

  const entries: AgendaEntry[] = [];
  const onAgenda = new Set<string>();
  if (Array.isArray(startHere.entries)) {
    for (const raw of startHere.entries) {
      if (entries.length >= maxAgendaEntries) break;
      const entry = objectOrEmpty(raw);
      const pullRequestId = trimmedText(entry.pullRequestId);
      const why = trimmedText(entry.why);
      if (pullRequestId === "" || !known.has(pullRequestId) || onAgenda.has(pullRequestId) || why === "") continue;
      const kind: AgendaKind = agendaKinds.includes(entry.kind as AgendaKind)
        ? (entry.kind as AgendaKind)
        : "judgment_call";
      entries.push({ pullRequestId, kind, why });
      onAgenda.add(pullRequestId);
    }
  }
  const remainder = trimmedText(startHere.remainder);

  const moved: WhatMovedEntry[] = [];
  const movedIds = new Set<string>();
  const whatMoved = objectOrEmpty(root.whatMoved);
  if (Array.isArray(whatMoved.entries)) {
    for (const raw of whatMoved.entries) {
      if (moved.length >= maxMovedEntries) break;
      const entry = objectOrEmpty(raw);
      const pullRequestId = trimmedText(entry.pullRequestId);
      const actor = trimmedText(entry.actor);
      const headlineText = trimmedText(entry.headline);
      const consequence = trimmedText(entry.consequence);
      if (
        pullRequestId === "" ||
        !known.has(pullRequestId) ||
        onAgenda.has(pullRequestId) ||
        movedIds.has(pullRequestId)
      )
        continue;
      if (actor === "" || headlineText === "" || consequence === "") continue;
      moved.push({ pullRequestId, actor, headline: headlineText, consequence });
      movedIds.add(pullRequestId);
    }
  }

  const cards: AnswerCard[] = [];
  const carded = new Set<string>();
  if (Array.isArray(root.cards)) {
    for (const raw of root.cards) {
      if (cards.length >= maxCards) break;
      const card = objectOrEmpty(raw);
      const pullRequestId = trimmedText(card.pullRequestId);
      if (pullRequestId === "" || !known.has(pullRequestId) || carded.has(pullRequestId)) continue;
      const summary = trimmedText(card.summary);
      const sinceYouLooked = trimmedText(card.sinceYouLooked);
      const nextAction = trimmedText(card.nextAction);
      const machineSummary = trimmedText(card.machineSummary);
      if (summary === "" || sinceYouLooked === "" || nextAction === "" || machineSummary === "") continue;
      cards.push({ pullRequestId, summary, sinceYouLooked, nextAction, machineSummary });
      carded.add(pullRequestId);
    }
  }

  const content: AiDashboardContent = cutAnswerTexts({
    startHere: remainder === "" ? { headline, entries } : { headline, entries, remainder },
    whatMoved: { entries: moved },
    cards,
  });
  assertMatchesSchema(aiDashboardSchema, content);
  return content;
}
