export * from "./types";
export { buildTurnInferenceInputs, cutCommentBody, discussionWithIds, type TurnInputContext } from "./input";
export { buildTurnInferencePrompt } from "./prompt";
export { turnInferencePromptVersion, turnInferenceSchema, turnInferenceSchemaName, turnVerdictSchema } from "./schema";
export {
  computeTurnFingerprint,
  computeTurnFingerprints,
  inferTurns,
  missingVerdictMessage,
  missingVerdictsMessage,
  normalizeTurnVerdicts,
  parseStoredVerdict,
  turnInferenceFailedMessage,
  type TurnInferenceCall,
  type TurnInferenceRequest,
} from "./verdicts";
