// One highlighting worker of the diff's pool: lines in, coloured tokens out.
// The JavaScript regex engine needs neither WebAssembly nor eval.
import { createHighlighterCore, type HighlighterCore, type LanguageInput } from "shiki/core";
import { createJavaScriptRegexEngine } from "shiki/engine/javascript";
import { compactTokens } from "./highlight-colours";
import type { HighlightRequest, HighlightResponse } from "./highlight-pool";

const grammars: Record<string, () => Promise<{ default: LanguageInput }>> = {
  typescript: () => import("shiki/langs/typescript.mjs"),
  tsx: () => import("shiki/langs/tsx.mjs"),
  javascript: () => import("shiki/langs/javascript.mjs"),
  jsx: () => import("shiki/langs/jsx.mjs"),
  json: () => import("shiki/langs/json.mjs"),
  css: () => import("shiki/langs/css.mjs"),
  html: () => import("shiki/langs/html.mjs"),
  markdown: () => import("shiki/langs/markdown.mjs"),
  python: () => import("shiki/langs/python.mjs"),
  c: () => import("shiki/langs/c.mjs"),
  cpp: () => import("shiki/langs/cpp.mjs"),
  rust: () => import("shiki/langs/rust.mjs"),
  go: () => import("shiki/langs/go.mjs"),
  java: () => import("shiki/langs/java.mjs"),
  shellscript: () => import("shiki/langs/shellscript.mjs"),
  yaml: () => import("shiki/langs/yaml.mjs"),
  toml: () => import("shiki/langs/toml.mjs"),
  cmake: () => import("shiki/langs/cmake.mjs"),
};

// The high-contrast variant: its keywords stay above 4.5:1 on the diff's tinted rows too.
const theme = "github-light-high-contrast";
let highlighter: Promise<HighlighterCore> | undefined;
const loaded = new Map<string, Promise<void>>();

function ready(lang: string): Promise<HighlighterCore> {
  highlighter ??= createHighlighterCore({
    themes: [import("shiki/themes/github-light-high-contrast.mjs")],
    langs: [],
    engine: createJavaScriptRegexEngine(),
  });
  return highlighter.then(async (core) => {
    const grammar = grammars[lang];
    if (!grammar) throw new Error(`No grammar for ${lang}.`);
    if (!loaded.has(lang))
      loaded.set(
        lang,
        grammar().then((module) => core.loadLanguage(module.default)),
      );
    await loaded.get(lang);
    return core;
  });
}

self.onmessage = async (event: MessageEvent<HighlightRequest>) => {
  const { id, lang, blocks } = event.data;
  let response: HighlightResponse;
  try {
    const core = await ready(lang);
    const foreground = core.getTheme(theme).fg;
    response = {
      id,
      blocks: blocks.map((lines) =>
        core.codeToTokensBase(lines.join("\n"), { lang, theme }).map((line) =>
          compactTokens(
            line.map((token) => [token.content, token.color ?? ""] as const),
            foreground,
          ),
        ),
      ),
    };
  } catch (error) {
    response = { id, error: error instanceof Error ? error.message : String(error) };
  }
  self.postMessage(response);
};
