export * from "./types";
export { buildTurnInferenceInputs, cutCommentBody, type TurnInputContext } from "./input";
export { discussionWithIds } from "../dashboard/discussion";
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
