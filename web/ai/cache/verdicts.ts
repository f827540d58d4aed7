// The turn verdicts the AI gives in place of the structural turns: which
// stored ones still count, the model call for the rest, and the board input
// with them applied.

import { failureSentence } from "../../edge/errors";
import type { Database } from "../../store/database";
import { formatCompactAge } from "../../turn/inbox";
import { toIsoTime } from "../../turn/time";
import type { TurnVerdict } from "../../turn/types";
import { orderedInputItem } from "../dashboard/input";
import type { DashboardInput } from "../dashboard/types";
import { buildTurnInferenceInputs } from "../turn-inference/input";
import {
  computeTurnFingerprints,
  inferTurns,
  missingVerdictMessage,
  turnInferenceFailedMessage,
} from "../turn-inference/verdicts";
import type { TurnInferenceInput } from "../turn-inference/types";
import type { AiCacheEnvironment, AiProviderConfig } from "./environment";
import {
  clearTurnFailure,
  pruneVerdicts,
  readTurnFailure,
  readVerdictRows,
  writeTurnFailure,
  writeVerdictRow,
} from "./rows";

export interface TurnVerdicts {
  turns: Record<string, TurnVerdict>;
  errorMessage?: string;
}

/** The board input with the AI's turns in place of the structural ones, and the counts that follow from them. */
export function applyTurnVerdicts(
  env: Pick<AiCacheEnvironment, "now">,
  input: DashboardInput,
  turns: Readonly<Record<string, TurnVerdict>>,
): DashboardInput {
  const verdictOf = (id: string) => (Object.hasOwn(turns, id) ? turns[id] : undefined);
  const items = input.items.map((item) => {
    const verdict = verdictOf(item.id);
    if (!verdict) return item;
    return orderedInputItem({
      ...item,
      waitingOn: verdict.owner === "viewer" ? "you" : verdict.owner === "author" ? "author" : "none",
      waitingAge:
        verdict.sinceEventAt !== undefined ? formatCompactAge(verdict.sinceEventAt, env.now()) : item.waitingAge,
      turnInferred: true,
      turnRationale: verdict.rationale,
      turnConfidence: verdict.confidence,
    });
  });
  return {
    metrics: {
      ...input.metrics,
      yourMoveCount: items.filter((item) => item.waitingOn === "you").length,
      waitingOnAuthorCount: items.filter((item) => item.waitingOn === "author").length,
    },
    items,
  };
}

interface CountedVerdicts {
  inputs: TurnInferenceInput[];
  fingerprints: Map<string, string>;
  counted: Record<string, TurnVerdict>;
}

/** The turn inputs, their fingerprints and the stored verdicts still valid for them. */
export async function countedVerdicts(
  env: AiCacheEnvironment,
  database: Database,
  input: DashboardInput,
  model: string,
  force: boolean,
): Promise<CountedVerdicts> {
  const inputs = await buildTurnInferenceInputs(database, input, {
    readGithubSettings: env.readGithubSettings,
    now: env.now(),
  });
  const fingerprints = await computeTurnFingerprints(inputs, model);
  const rows = await readVerdictRows(
    database,
    inputs.map((entry) => entry.id),
  );
  const counted: Record<string, TurnVerdict> = {};
  if (!force) {
    for (const entry of inputs) {
      const row = rows.get(entry.id);
      if (row && row.verdict && row.model === model && row.fingerprint === fingerprints.get(entry.id))
        counted[entry.id] = row.verdict;
    }
  }
  return { inputs, fingerprints, counted };
}

/**
 * Asks the model for the verdicts that are missing or out of date and stores
 * them; a failed or partial answer keeps the valid ones and records why.
 */
export async function refreshTurnVerdicts(
  env: AiCacheEnvironment,
  database: Database,
  input: DashboardInput,
  provider: AiProviderConfig,
  force: boolean,
): Promise<TurnVerdicts> {
  const { inputs, fingerprints, counted } = await countedVerdicts(env, database, input, provider.model, force);
  if (inputs.length === 0) return { turns: {} };
  const inputIds = input.items.map((item) => item.id);
  const asked = inputs.filter((entry) => !Object.hasOwn(counted, entry.id));
  if (asked.length === 0) {
    await pruneVerdicts(database, inputIds);
    return { turns: counted };
  }
  let fresh: Map<string, TurnVerdict>;
  try {
    fresh = await inferTurns(asked, (request) => env.runStructuredCall(provider, request));
  } catch (error) {
    const message = failureSentence(error, turnInferenceFailedMessage);
    await writeTurnFailure(database, message, new Date(env.now()));
    await pruneVerdicts(database, inputIds);
    return { turns: counted, errorMessage: message };
  }
  const generatedAt = toIsoTime(env.now());
  for (const [id, verdict] of fresh)
    await writeVerdictRow(database, id, verdict, fingerprints.get(id)!, provider.model, generatedAt);
  await pruneVerdicts(database, inputIds);
  const turns: Record<string, TurnVerdict> = { ...counted };
  for (const [id, verdict] of fresh) turns[id] = verdict;
  const missing = asked.filter((entry) => !fresh.has(entry.id)).length;
  if (missing > 0) {
    const message = missingVerdictMessage(missing);
    await writeTurnFailure(database, message, new Date(env.now()));
    return { turns, errorMessage: message };
  }
  await clearTurnFailure(database);
  return { turns };
}

export async function getDesktopAiTurnVerdicts(env: AiCacheEnvironment, input: DashboardInput): Promise<TurnVerdicts> {
  const database = await env.database();
  const settings = await env.readAiSettings(database);
  if (!settings.enabled || input.items.length === 0) return { turns: {} };
  const { counted } = await countedVerdicts(env, database, input, settings.model, false);
  const errorMessage = await readTurnFailure(database);
  return errorMessage === undefined ? { turns: counted } : { turns: counted, errorMessage };
}
