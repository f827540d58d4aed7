// The two records that decide whether and how the app talks to a model: the AI
// settings (board features) and the review settings (code reviews, always on
// Codex). Pure and shared: the views and the data layer parse with the same
// defaults.

export type AiProvider = "openrouter" | "codex";
export type ReviewEffort = "low" | "medium" | "high";

export const defaultAiModels: Readonly<Record<AiProvider, string>> = Object.freeze({
  openrouter: "anthropic/claude-sonnet-4.6",
  codex: "gpt-5.5",
});

export const aiSettingsKey = "ai-settings";
export const reviewSettingsKey = "ai-review";

export interface AiSettings {
  readonly enabled: boolean;
  readonly provider: AiProvider;
  /** Never empty: the provider's default stands in for a missing or blank model. */
  readonly model: string;
  /** An OpenRouter key is stored in the vault; the key itself never is here. */
  readonly apiKeyConfigured: boolean;
}

export interface AiSettingsInput {
  /** A new OpenRouter key; absent or blank keeps the stored one. */
  readonly apiKey?: string;
  readonly provider: string;
  readonly model?: string;
  readonly enabled: boolean;
}

export interface ReviewSettings {
  readonly model: string;
  readonly effort: ReviewEffort;
}

export const defaultAiSettings: AiSettings = Object.freeze({
  enabled: false,
  provider: "openrouter",
  model: defaultAiModels.openrouter,
  apiKeyConfigured: false,
});

export const defaultReviewSettings: ReviewSettings = Object.freeze({ model: defaultAiModels.codex, effort: "high" });

// Only the outer shape is checked strictly; every field falls back on its own.
// A plain check, not a schema: the dashboard parses these before the validator has loaded.
function storedFields(value: unknown): Record<string, unknown> {
  const stored = value ?? {};
  if (typeof stored !== "object" || Array.isArray(stored)) throw new Error("The stored settings are not an object.");
  return stored as Record<string, unknown>;
}

/** "codex" only for exactly that text; anything else means OpenRouter. */
export function normalizeAiProvider(value: unknown): AiProvider {
  return value === "codex" ? "codex" : "openrouter";
}

/** The trimmed model when something is left, otherwise the provider's default. */
export function resolveAiModel(model: unknown, provider: AiProvider): string {
  const trimmed = typeof model === "string" ? model.trim() : "";
  return trimmed === "" ? defaultAiModels[provider] : trimmed;
}

/** Lenient: fields of the wrong kind take their defaults; a value that is not an object is rejected. */
export function parseAiSettings(value: unknown): AiSettings {
  const stored = storedFields(value);
  const provider: AiProvider = stored.provider === "codex" ? "codex" : "openrouter";
  return {
    enabled: stored.enabled === true,
    provider,
    model: resolveAiModel(stored.model, provider),
    apiKeyConfigured: stored.apiKeyConfigured === true,
  };
}

export function parseReviewSettings(value: unknown): ReviewSettings {
  const stored = storedFields(value);
  const effort = stored.effort;
  return {
    model: resolveAiModel(stored.model, "codex"),
    effort: effort === "low" || effort === "medium" || effort === "high" ? effort : "high",
  };
}

/** Missing settings (still loading) count as not active. */
export function isAiActive(settings: AiSettings | null | undefined): boolean {
  if (!settings || settings.enabled !== true) return false;
  return settings.provider === "codex" || settings.apiKeyConfigured === true;
}

/**
 * The model text after the user picks a provider: an empty text or the other
 * provider's default becomes the chosen provider's default; anything else stays.
 */
export function modelAfterProviderSwitch(modelText: string, chosen: AiProvider): string {
  const other: AiProvider = chosen === "codex" ? "openrouter" : "codex";
  return modelText === "" || modelText === defaultAiModels[other] ? defaultAiModels[chosen] : modelText;
}

/** Why enabling OpenRouter without a key fails; the settings view offers no retry for it. */
export const openRouterKeyRequiredMessage = "An OpenRouter API key is required to enable AI mode.";
