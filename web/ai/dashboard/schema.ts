// The result schema of the dashboard answer. Its text is part of the Codex
// prompt and goes to OpenRouter as it stands, so it is a literal constant.

export const aiDashboardSchemaName = "ai_dashboard";

const pullRequestId = { type: "string", description: "A pull request id exactly as listed." } as const;

export const aiDashboardSchema = {
  type: "object",
  additionalProperties: false,
  required: ["startHere", "whatMoved", "cards"],
  properties: {
    startHere: {
      type: "object",
      additionalProperties: false,
      required: ["headline", "entries"],
      properties: {
        headline: {
          type: "string",
          description:
            "One or two sentences on the shape of the queue and the recommended order of attack — where the reviewer's attention is best spent first. No raw counts, and never name a pull request by its title or number.",
        },
        entries: {
          type: "array",
          maxItems: 6,
          description:
            "The agenda: up to 6 pull requests ordered by where the reviewer's next hour is best spent, not by recency.",
          items: {
            type: "object",
            additionalProperties: false,
            required: ["pullRequestId", "kind", "why"],
            properties: {
              pullRequestId,
              kind: {
                type: "string",
                enum: ["quick_recheck", "reply_needed", "first_pass", "judgment_call", "nudge_author"],
                description:
                  "The kind of attention this pull request needs: quick_recheck (the author addressed your asks — confirm and approve), reply_needed (threads wait on your written reply), first_pass (you have never reviewed it and it is ready), judgment_call (it needs a real design, API, or architecture decision from you), nudge_author (it is with the author and worth a ping if it stays quiet).",
              },
              why: {
                type: "string",
                description:
                  "One sentence naming the actors and the concrete open point that puts this pull request where it is in your queue; fold in any movement since the last visit. Never write the pull request's title or number — the app renders the pull request itself next to this text.",
              },
            },
          },
        },
        remainder: {
          type: "string",
          description:
            "One sentence collapsing everything not on the agenda (counts are allowed here, e.g. '3 with their authors, 7 stalled drafts'). Omit when the agenda already covers the whole board.",
        },
      },
    },
    whatMoved: {
      type: "object",
      additionalProperties: false,
      required: ["entries"],
      properties: {
        entries: {
          type: "array",
          maxItems: 6,
          description:
            "Up to 6 pull requests with real activity since the reviewer's last visit that are not already agenda entries. Empty when nothing else moved.",
          items: {
            type: "object",
            additionalProperties: false,
            required: ["pullRequestId", "actor", "headline", "consequence"],
            properties: {
              pullRequestId,
              actor: {
                type: "string",
                description: "The login of the person who acted, exactly as listed in the facts.",
              },
              headline: {
                type: "string",
                description:
                  "A verb-led phrase describing what this person did, written to read naturally after their name and before the pull request reference the app appends (e.g. 'answered your wording, sizing, and URL-matching comments on'). Do not name the actor, and never write the pull request's title or number.",
              },
              consequence: {
                type: "string",
                description: "One short clause on what this means for the reviewer (e.g. 'Back to you for re-review').",
              },
            },
          },
        },
      },
    },
    cards: {
      type: "array",
      maxItems: 18,
      items: {
        type: "object",
        additionalProperties: false,
        required: ["pullRequestId", "summary", "sinceYouLooked", "nextAction", "machineSummary"],
        properties: {
          pullRequestId,
          summary: {
            type: "string",
            description:
              "Three to four sentences on what this PR is about and where your review stands: what it changes (from its title, description, and threads), what you raised, what the author has done since, and the single open point blocking your sign-off. No age or turn-state recitation, no raw counts.",
          },
          sinceYouLooked: {
            type: "string",
            description:
              "What changed that affects your decision, in plain language: whether the author addressed your change requests (in code or only in discussion), whether the ball is back in your court, whether anything invalidated your prior review. One to three sentences — when only one thing moved, one short sentence is enough. Lead with the implication; never restate raw counts (e.g. 'N replies, no new commits'), an unknown or green check status, or turn mechanics. Say 'No changes since your review' only when the listed facts support it.",
          },
          nextAction: {
            type: "string",
            description:
              "One or two sentences spelling out the concrete next step for the reviewer or author, grounded in the waiting side and listed facts.",
          },
          machineSummary: {
            type: "string",
            description:
              "A thorough, accurate, self-contained record of this pull request for later reuse — what it changes, where each review thread stands, what was decided and why, and the open points. No length limit and no reader-facing styling: it is stored and fed back as context the next time this card is unchanged, so it must stand on its own without the raw data. Stay grounded in the listed facts; never invent.",
          },
        },
      },
    },
  },
} as const;
