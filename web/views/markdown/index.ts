export { Markdown, classifyLink, markdownSanitizeSchema, type MarkdownProps } from "./markdown";
