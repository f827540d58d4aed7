export { Markdown, loadMarkdownRenderer } from "./lazy-markdown";
export type { MarkdownProps } from "./markdown";
