import { describe, expect, it } from "vitest";
import {
  isAiActive,
  modelAfterProviderSwitch,
  normalizeAiProvider,
  parseAiSettings,
  parseReviewSettings,
  resolveAiModel,
  type AiSettings,
} from "./settings";

const openRouterDefault = "anthropic/claude-sonnet-4.6";

describe("parseAiSettings", () => {
  it.each<[string, unknown, AiSettings]>([
    [
      "nothing stored",
      undefined,
      { enabled: false, provider: "openrouter", model: openRouterDefault, apiKeyConfigured: false },
    ],
    ["null", null, { enabled: false, provider: "openrouter", model: openRouterDefault, apiKeyConfigured: false }],
    [
      "only the codex provider",
      { provider: "codex" },
      { enabled: false, provider: "codex", model: "gpt-5.5", apiKeyConfigured: false },
    ],
    [
      "every field of the wrong kind",
      { enabled: "true", provider: "Codex", model: 42, apiKeyConfigured: 1 },
      { enabled: false, provider: "openrouter", model: openRouterDefault, apiKeyConfigured: false },
    ],
    [
      "a blank model takes the provider's default",
      { enabled: true, provider: "codex", model: " \t ", apiKeyConfigured: true },
      { enabled: true, provider: "codex", model: "gpt-5.5", apiKeyConfigured: true },
    ],
    [
      "a model with blanks around it, and extra keys",
      { enabled: true, provider: "openrouter", model: "  openai/gpt-5  ", apiKeyConfigured: true, apiKey: "sk-x" },
      { enabled: true, provider: "openrouter", model: "openai/gpt-5", apiKeyConfigured: true },
    ],
  ])("%s", (_name, value, expected) => {
    const parsed = parseAiSettings(value);
    expect(parsed).toEqual(expected);
    expect(Object.keys(parsed)).toEqual(["enabled", "provider", "model", "apiKeyConfigured"]);
  });

  it.each([
    ["an array", []],
    ["a number", 3],
    ["a text", "codex"],
    ["true", true],
  ])("rejects %s", (_name, value) => {
    expect(() => parseAiSettings(value)).toThrow();
  });
});

describe("parseReviewSettings", () => {
  it.each([
    ["nothing stored", undefined, { model: "gpt-5.5", effort: "high" }],
    ["an unknown effort", { effort: "max" }, { model: "gpt-5.5", effort: "high" }],
    ["an effort in capitals", { effort: "Low" }, { model: "gpt-5.5", effort: "high" }],
    [
      "a model with blanks around it",
      { model: "  gpt-5.1-codex ", effort: "low" },
      { model: "gpt-5.1-codex", effort: "low" },
    ],
    ["a blank model", { model: "   ", effort: "medium" }, { model: "gpt-5.5", effort: "medium" }],
  ])("%s", (_name, value, expected) => {
    expect(parseReviewSettings(value)).toEqual(expected);
  });

  it("rejects a value that is not an object", () => {
    expect(() => parseReviewSettings(["gpt-5.5"])).toThrow();
  });
});

describe("provider and model rules", () => {
  it.each([
    ["codex", "codex"],
    ["Codex", "openrouter"],
    [" codex", "openrouter"],
    ["", "openrouter"],
    [undefined, "openrouter"],
    ["openrouter", "openrouter"],
  ])("provider %j is %s", (value, expected) => {
    expect(normalizeAiProvider(value)).toBe(expected);
  });

  it.each([
    ["openai/gpt-5", "codex", "openai/gpt-5"],
    ["  o3 ", "codex", "o3"],
    ["", "codex", "gpt-5.5"],
    [undefined, "openrouter", openRouterDefault],
    ["\n", "openrouter", openRouterDefault],
  ] as const)("model %j on %s is %s", (model, provider, expected) => {
    expect(resolveAiModel(model, provider)).toBe(expected);
  });
});

describe("modelAfterProviderSwitch", () => {
  it.each([
    ["the OpenRouter default on a switch to Codex", openRouterDefault, "codex", "gpt-5.5"],
    ["the Codex default on a switch back", "gpt-5.5", "openrouter", openRouterDefault],
    ["an empty text", "", "codex", "gpt-5.5"],
    ["a custom model stays", "openai/gpt-5", "codex", "openai/gpt-5"],
    ["the chosen provider's own default stays", "gpt-5.5", "codex", "gpt-5.5"],
    ["a default with blanks around it is custom text", " gpt-5.5", "openrouter", " gpt-5.5"],
  ] as const)("%s", (_name, model, chosen, expected) => {
    expect(modelAfterProviderSwitch(model, chosen)).toBe(expected);
  });
});

describe("isAiActive", () => {
  const base: AiSettings = { enabled: true, provider: "openrouter", model: "m", apiKeyConfigured: true };
  it.each<[string, AiSettings | undefined, boolean]>([
    ["still loading", undefined, false],
    ["OpenRouter with a key", base, true],
    ["OpenRouter without a key", { ...base, apiKeyConfigured: false }, false],
    ["Codex needs no key", { ...base, provider: "codex", apiKeyConfigured: false }, true],
    ["turned off", { ...base, enabled: false }, false],
  ])("%s: %s", (_name, settings, expected) => {
    expect(isAiActive(settings)).toBe(expected);
  });
});
