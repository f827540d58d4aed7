// Test-only: renders Markdown into its own box of the real window, so the
// end-to-end tests see what the web view makes of it. Reached only through the
// automation hooks.
import { createElement } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { Markdown, type MarkdownProps } from "./markdown";

export function mountMarkdown(id: string, props: MarkdownProps): HTMLElement {
  const box = document.createElement("div");
  box.id = id;
  document.body.append(box);
  const root = createRoot(box);
  flushSync(() => root.render(createElement(Markdown, props)));
  return box;
}
