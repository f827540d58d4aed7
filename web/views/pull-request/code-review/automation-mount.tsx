// Test-only: draws the code-review panel from given data into its own box of
// the real window, so benchmarks and end-to-end tests see the web view's own
// layout and workers. Reached only through the automation hooks.
import { createElement } from "react";
import { createRoot } from "react-dom/client";
import { CodeReviewPanel, type CodeReviewPanelProps } from "./code-review-section";

export function mountCodeReviewPanel(id: string, props: Omit<CodeReviewPanelProps, "onRun">): () => void {
  const box = document.createElement("div");
  box.id = id;
  document.body.replaceChildren(box);
  const root = createRoot(box);
  root.render(createElement(CodeReviewPanel, { ...props, onRun: () => {} }));
  return () => root.unmount();
}
