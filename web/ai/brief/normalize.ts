// The model's brief, repaired where an entry can be dropped and rejected only
// when one of the two narratives is missing. Also applied to a stored brief
// when it is read, with the current thread locations.

import { isRecord } from "../../edge/values";
import { cutAnswerTexts, trimmedText } from "../text";
import { sinceYouLookedKinds, type PrBriefContent, type SinceYouLookedKind } from "./types";

export const missingYourMoveMessage =
  "The model response was missing the your-move narrative. Try again, or pick another model in Settings.";
export const missingOverviewMessage =
  "The model response was missing the change overview. Try again, or pick another model in Settings.";

const maxThreadNotes = 12;
const maxSinceEntries = 5;

const objectOrEmpty = (value: unknown): Record<string, unknown> => (isRecord(value) ? value : {});

function hasOnlyKeys(record: Record<string, unknown>, allowed: readonly string[]): boolean {
  return Object.keys(record).every((key) => allowed.includes(key));
}

export function normalizePrBrief(answer: unknown, allowedThreadKeys: Iterable<string>): PrBriefContent {
  const allowed = new Set(allowedThreadKeys);
  const root = objectOrEmpty(answer);
  const yourMove = trimmedText(root.yourMove);
  if (yourMove === "") throw new Error(missingYourMoveMessage);
  const overview = trimmedText(objectOrEmpty(root.whatThisDoes).overview);
  if (overview === "") throw new Error(missingOverviewMessage);

  const conversation = objectOrEmpty(root.conversation);
  const threads: PrBriefContent["conversation"]["threads"] = [];
  if (Array.isArray(conversation.threads)) {
    const taken = new Set<string>();
    for (const raw of conversation.threads) {
      if (threads.length >= maxThreadNotes) break;
      if (!isRecord(raw) || !hasOnlyKeys(raw, ["file", "note"])) continue;
      if (typeof raw.file !== "string" || typeof raw.note !== "string") continue;
      const file = raw.file.trim();
      const note = raw.note.trim();
      if (file === "" || note === "" || !allowed.has(file) || taken.has(file)) continue;
      threads.push({ file, note });
      taken.add(file);
    }
  }

  const sinceYouLooked: PrBriefContent["sinceYouLooked"] = [];
  if (Array.isArray(root.sinceYouLooked)) {
    for (const raw of root.sinceYouLooked) {
      if (sinceYouLooked.length >= maxSinceEntries) break;
      if (!isRecord(raw) || !hasOnlyKeys(raw, ["kind", "text", "detail"])) continue;
      if (typeof raw.text !== "string") continue;
      if (raw.detail !== undefined && typeof raw.detail !== "string") continue;
      const text = raw.text.trim();
      if (text === "") continue;
      const kind: SinceYouLookedKind = sinceYouLookedKinds.includes(raw.kind as SinceYouLookedKind)
        ? (raw.kind as SinceYouLookedKind)
        : "other";
      const detail = typeof raw.detail === "string" ? raw.detail.trim() : "";
      sinceYouLooked.push(detail === "" ? { kind, text } : { kind, text, detail });
    }
  }

  return cutAnswerTexts({
    yourMove,
    whatThisDoes: { overview },
    conversation: { overview: trimmedText(conversation.overview), threads },
    sinceYouLooked,
  });
}
