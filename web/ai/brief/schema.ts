// The result schema of the brief: a literal constant, sent as it stands.

export const prBriefSchemaName = "pr_brief";
export const prBriefPromptVersion = 7;

export const prBriefSchema = {
  $schema: "http://json-schema.org/draft-07/schema#",
  type: "object",
  additionalProperties: false,
  required: ["yourMove", "whatThisDoes", "conversation", "sinceYouLooked"],
  properties: {
    yourMove: {
      type: "string",
      description:
        "Three to five sentences orienting you to what matters on this PR right now: what the author changed or resolved since your last pass, the key open question or disagreement you must settle, and the one thing to look at first. State whose turn it is in at most a single clause — never recite the waiting age, the requested-review mechanics, or an unknown check status. Lead with substance, not turn bookkeeping.",
    },
    whatThisDoes: {
      type: "object",
      additionalProperties: false,
      required: ["overview"],
      properties: {
        overview: {
          type: "string",
          description:
            "One to three plain sentences giving a rough idea of what this pull request is about: the problem it solves and how behavior changes, grounded in the diff and description. Do not walk through the implementation approach or enumerate the areas it touches.",
        },
      },
    },
    conversation: {
      type: "object",
      additionalProperties: false,
      required: ["overview", "threads"],
      properties: {
        overview: {
          type: "string",
          description:
            "Three to five sentences on where the discussion stands: what is contested or still open, what is settled, and who is waiting on whom. Do not open with a raw thread count. Empty string when there are no threads.",
        },
        threads: {
          type: "array",
          maxItems: 12,
          description:
            "One short note per review thread you can say something concrete about, keyed by the thread's location exactly as listed. Skip any thread you cannot say something concrete about.",
          items: {
            type: "object",
            additionalProperties: false,
            required: ["file", "note"],
            properties: {
              file: { type: "string", description: "A thread location exactly as listed above." },
              note: {
                type: "string",
                description:
                  "One or two sentences on where that discussion stands and what it would take to resolve it.",
              },
            },
          },
        },
      },
    },
    sinceYouLooked: {
      type: "array",
      maxItems: 5,
      description:
        "What changed since the reviewer last looked that affects their review decision — synthesized into a few takeaways, not a transcript. Each entry must be a real change to the code or discussion; never emit an entry that only restates turn mechanics or absent data. Empty array when nothing material moved.",
      items: {
        type: "object",
        additionalProperties: false,
        required: ["kind", "text"],
        properties: {
          kind: { type: "string", enum: ["commit", "comment", "review", "thread", "check", "other"], default: "other" },
          text: {
            type: "string",
            description:
              "One or two sentences, led by the consequence for your review and then the context behind it. Name the actors; never headline a raw count.",
          },
          detail: {
            type: "string",
            description: "Optional supporting evidence behind the takeaway — the specific thread, file, or count.",
          },
        },
      },
    },
  },
} as const;
