// Checking the model's verdicts against what was sent, fingerprints of the
// inputs, and the reading of stored verdicts.

import { sha256Hex } from "../../edge/crypto";
import { isRecord } from "../../edge/values";
import type { TurnVerdict } from "../../turn/types";
import { matchesSchema } from "../schema-check";
import { cutAnswerTexts } from "../text";
import { turnInferencePromptVersion, turnInferenceSchema, turnInferenceSchemaName, turnVerdictSchema } from "./schema";
import { buildTurnInferencePrompt } from "./prompt";
import type { TurnInferenceInput } from "./types";

export const missingVerdictsMessage = "The model response was missing turn verdicts.";

const owners = ["viewer", "author", "none"] as const;

export function computeTurnFingerprint(input: TurnInferenceInput, model: string): Promise<string> {
  return sha256Hex(JSON.stringify({ model, promptVersion: turnInferencePromptVersion, input }));
}

export async function computeTurnFingerprints(
  inputs: readonly TurnInferenceInput[],
  model: string,
): Promise<Map<string, string>> {
  const prints = await Promise.all(inputs.map((input) => computeTurnFingerprint(input, model)));
  return new Map(inputs.map((input, index) => [input.id, prints[index]!]));
}

/** A verdict with its members in the stored order. */
function orderedVerdict(verdict: TurnVerdict): TurnVerdict {
  const ordered = { owner: verdict.owner } as TurnVerdict;
  if (verdict.sinceEventAt !== undefined) ordered.sinceEventAt = verdict.sinceEventAt;
  ordered.rationale = verdict.rationale;
  ordered.evidence = verdict.evidence;
  ordered.confidence = verdict.confidence;
  return ordered;
}

function timestampsOf(input: TurnInferenceInput): Set<string> {
  const times = new Set<string>([input.updatedAt]);
  if (input.structuralTurn.sinceEventAt !== undefined) times.add(input.structuralTurn.sinceEventAt);
  if (input.viewerLatestReview) times.add(input.viewerLatestReview.submittedAt);
  for (const request of input.outstandingReviewRequests)
    if (request.requestedAt !== undefined) times.add(request.requestedAt);
  for (const thread of input.unresolvedThreads) times.add(thread.lastActivityAt);
  for (const comment of input.comments) times.add(comment.occurredAt);
  return times;
}

function referencesOf(input: TurnInferenceInput, times: Set<string>): Set<string> {
  return new Set([
    input.id,
    ...times,
    ...input.unresolvedThreads.map((thread) => thread.id),
    ...input.comments.map((comment) => comment.id),
  ]);
}

export function normalizeTurnVerdicts(
  answer: unknown,
  inputs: readonly TurnInferenceInput[],
): Map<string, TurnVerdict> {
  const root = isRecord(answer) ? answer : {};
  if (!Array.isArray(root.turns)) throw new Error(missingVerdictsMessage);
  const byId = new Map(inputs.map((input) => [input.id, input]));
  const accepted = new Map<string, TurnVerdict>();
  for (const entry of root.turns) {
    if (!matchesSchema(turnVerdictSchema, entry)) continue;
    const raw = entry as Record<string, unknown> & { evidence: string[] };
    const pullRequestId = (raw.pullRequestId as string).trim();
    const input = byId.get(pullRequestId);
    if (pullRequestId === "" || accepted.has(pullRequestId) || !input) continue;
    const rationale = (raw.rationale as string).trim();
    if (rationale === "") continue;
    const times = timestampsOf(input);
    const references = referencesOf(input, times);
    const evidence: string[] = [];
    for (const item of raw.evidence) {
      const trimmed = item.trim();
      if (trimmed === "" || evidence.includes(trimmed) || !references.has(trimmed)) continue;
      evidence.push(trimmed);
    }
    if (evidence.length === 0) continue;
    const since = typeof raw.sinceEventAt === "string" ? raw.sinceEventAt.trim() : "";
    if (since !== "" && !times.has(since)) continue;
    accepted.set(
      pullRequestId,
      orderedVerdict({
        owner: raw.owner as TurnVerdict["owner"],
        ...(since !== "" ? { sinceEventAt: since } : {}),
        rationale: cutAnswerTexts(rationale),
        evidence: evidence.slice(0, 3),
        confidence: raw.confidence as TurnVerdict["confidence"],
      }),
    );
  }
  return accepted;
}

/** A stored verdict's JSON, or undefined when it does not read as one. */
export function parseStoredVerdict(text: string): TurnVerdict | undefined {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return undefined;
  }
  if (!isRecord(parsed)) return undefined;
  const { owner, confidence, rationale, evidence, sinceEventAt } = parsed;
  if (!owners.includes(owner as (typeof owners)[number])) return undefined;
  if (confidence !== "high" && confidence !== "low") return undefined;
  if (typeof rationale !== "string" || !Array.isArray(evidence)) return undefined;
  return orderedVerdict({
    owner: owner as TurnVerdict["owner"],
    ...(typeof sinceEventAt === "string" ? { sinceEventAt } : {}),
    rationale,
    evidence: evidence.filter((item): item is string => typeof item === "string"),
    confidence,
  });
}

export interface TurnInferenceRequest {
  readonly system: string;
  readonly user: string;
  readonly schemaName: "turn_inference";
  readonly schema: Readonly<Record<string, unknown>>;
}

/** The structured call bound to the resolved provider. */
export type TurnInferenceCall = (request: TurnInferenceRequest) => Promise<unknown>;

export async function inferTurns(
  inputs: readonly TurnInferenceInput[],
  call: TurnInferenceCall,
): Promise<Map<string, TurnVerdict>> {
  const prompt = buildTurnInferencePrompt(inputs);
  const answer = await call({ ...prompt, schemaName: turnInferenceSchemaName, schema: turnInferenceSchema });
  return normalizeTurnVerdicts(answer, inputs);
}

/** The failure record's sentence for n pull requests left without a verdict. */
export function missingVerdictMessage(count: number): string {
  return `Turn inference returned no valid verdict for ${count} pull request${count === 1 ? "" : "s"}.`;
}

export const turnInferenceFailedMessage = "Turn inference failed for changed pull requests.";
