// The result schema of turn inference: a literal constant, sent as it stands.

export const turnInferenceSchemaName = "turn_inference";
export const turnInferencePromptVersion = 4;

export const turnVerdictSchema = {
  type: "object",
  additionalProperties: false,
  required: ["pullRequestId", "owner", "rationale", "evidence", "confidence"],
  properties: {
    pullRequestId: { type: "string", description: "A pull request id exactly as listed in the input." },
    owner: {
      type: "string",
      enum: ["viewer", "author", "none"],
      description: "The participant whose move it is. Use none for no action owed or external blockage.",
    },
    sinceEventAt: {
      type: "string",
      description:
        "Optional timestamp copied verbatim from an input comment, review, request, push, or thread that handed off the turn.",
    },
    rationale: {
      type: "string",
      description: "One reviewer-facing sentence naming what was said or done, not just who commented last.",
    },
    evidence: {
      type: "array",
      minItems: 1,
      maxItems: 3,
      items: { type: "string" },
      description: "One to three input ids or timestamps that support the verdict.",
    },
    confidence: { type: "string", enum: ["high", "low"] },
  },
} as const;

export const turnInferenceSchema = {
  $schema: "http://json-schema.org/draft-07/schema#",
  type: "object",
  additionalProperties: false,
  required: ["turns"],
  properties: {
    turns: { type: "array", items: turnVerdictSchema },
  },
} as const;
