// Markdown written by people and by the AI: GitHub-flavoured, raw HTML parsed
// and sanitized, restyled to the kit. Links never navigate the window away:
// web links open in the default browser, links to anything else that is not
// this page are inert, and fragment links stay inside their own block.
import { useRef, type ComponentProps, type JSX, type MouseEvent, type ReactNode, type RefObject } from "react";
import ReactMarkdown, { defaultUrlTransform, type Components } from "react-markdown";
import rehypeRaw from "rehype-raw";
import rehypeSanitize, { defaultSchema, type Options as SanitizeSchema } from "rehype-sanitize";
import remarkGfm from "remark-gfm";
import { mergeClassNames } from "../../edge/class-names";
import { externalLinkProps, isSafeRemoteImageUrl } from "../../edge/links";

const contentPrefix = "user-content-";

interface MdastNode {
  type: string;
  value?: string;
  children?: MdastNode[];
}

/**
 * A single line break inside a paragraph stays a line break, as GitHub shows
 * comments: every newline of a text node becomes a break. Code keeps its own
 * newlines (its text is not a text node), and so does raw HTML.
 */
export function remarkLineBreaks() {
  const walk = (node: MdastNode) => {
    if (!node.children) return;
    const children: MdastNode[] = [];
    for (const child of node.children) {
      if (child.type === "text" && child.value?.includes("\n")) {
        child.value.split(/\r?\n/).forEach((line, index) => {
          if (index > 0) children.push({ type: "break" });
          if (line !== "") children.push({ type: "text", value: line });
        });
      } else {
        walk(child);
        children.push(child);
      }
    }
    node.children = children;
  };
  return walk;
}

export const markdownSanitizeSchema: SanitizeSchema = {
  ...defaultSchema,
  attributes: {
    ...defaultSchema.attributes,
    img: [...(defaultSchema.attributes?.img ?? []), "alt", "height", "src", "title", "width"],
    // srcset would load images the remote-image guard never sees.
    source: [],
  },
  protocols: { ...defaultSchema.protocols, src: ["https"] },
};

export interface MarkdownProps {
  source: string;
  className?: string;
  /**
   * For text the AI wrote: remote images become links with their alternative
   * text, so a prompt-injected image cannot send anything to a host on its own.
   */
  remoteImagesAsLinks?: boolean;
}

type LinkKind = "external" | "fragment" | "inert" | "plain";

function pageLocation(): URL | undefined {
  try {
    return typeof window === "undefined" ? undefined : new URL(window.location.href);
  } catch {
    return undefined;
  }
}

// Non-special schemes (the app's own) have an opaque origin; scheme and host say the same.
const originOf = (url: URL) => `${url.protocol}//${url.host}`;

export function classifyLink(href: string, page: URL | undefined = pageLocation()): LinkKind {
  if (href === "") return "inert";
  if (href.startsWith("#")) return "fragment";
  let resolved: URL;
  try {
    resolved = page ? new URL(href, page) : new URL(href);
  } catch {
    return /^[a-z][a-z0-9+.-]*:/i.test(href) ? "inert" : "plain";
  }
  if (page && originOf(resolved) === originOf(page)) return "plain";
  return ["http:", "https:", "mailto:"].includes(resolved.protocol) ? "external" : "inert";
}

function scrollToFragment(
  container: RefObject<HTMLDivElement | null>,
  event: MouseEvent<HTMLAnchorElement>,
  href: string,
) {
  event.preventDefault();
  const name = decodeURIComponent(href.slice(1));
  const root = container.current;
  if (!root || name === "") return;
  const wanted = name.startsWith(contentPrefix) ? [name] : [contentPrefix + name, name];
  for (const id of wanted) {
    const target = Array.from(root.querySelectorAll<HTMLElement>("[id],[name]")).find(
      (element) => element.id === id || element.getAttribute("name") === id,
    );
    if (target) {
      target.scrollIntoView?.({ block: "nearest" });
      return;
    }
  }
}

type ElementProps<Tag extends keyof JSX.IntrinsicElements> = ComponentProps<Tag> & { node?: unknown };

function heading(className: string) {
  return function Heading({ node: _node, className: own, ...props }: ElementProps<"h3">) {
    return <h3 {...props} className={mergeClassNames(className, own)} />;
  };
}

function buildComponents(container: RefObject<HTMLDivElement | null>, remoteImagesAsLinks: boolean): Components {
  const linkClass = "font-medium text-foreground underline underline-offset-2 hover:text-muted-foreground";
  return {
    a({ node: _node, href = "", className, children, ...props }: ElementProps<"a">) {
      const classes = mergeClassNames(linkClass, className);
      switch (classifyLink(href)) {
        case "external":
          return (
            <a {...props} href={href} className={classes} {...externalLinkProps}>
              {children}
            </a>
          );
        case "fragment":
          return (
            <a {...props} href={href} className={classes} onClick={(event) => scrollToFragment(container, event, href)}>
              {children}
            </a>
          );
        case "inert":
          return (
            <a {...props} className={classes}>
              {children}
            </a>
          );
        default:
          return (
            <a {...props} href={href} className={classes}>
              {children}
            </a>
          );
      }
    },
    blockquote: ({ node: _node, className, ...props }: ElementProps<"blockquote">) => (
      <blockquote
        {...props}
        className={mergeClassNames("border-l-2 border-border pl-3 text-muted-foreground", className)}
      />
    ),
    code: ({ node: _node, className: _language, ...props }: ElementProps<"code">) => (
      <code {...props} className="rounded-[4px] bg-muted px-1 py-0.5 font-mono text-[0.92em] text-foreground" />
    ),
    h1: heading("text-base font-semibold text-foreground"),
    h2: heading("text-base font-semibold text-foreground"),
    h3: heading("text-sm font-semibold text-foreground"),
    hr: ({ node: _node, className, ...props }: ElementProps<"hr">) => (
      <hr {...props} className={mergeClassNames("h-px border-0 bg-border", className)} />
    ),
    img({ node: _node, src, alt, title }: ElementProps<"img">) {
      if (typeof src !== "string" || !isSafeRemoteImageUrl(src)) return null;
      if (remoteImagesAsLinks) {
        return (
          <a href={src} title={title} className={linkClass} {...externalLinkProps}>
            {alt || src}
          </a>
        );
      }
      return (
        <img
          src={src}
          alt={alt ?? ""}
          title={title}
          loading="lazy"
          referrerPolicy="no-referrer"
          className="max-h-[520px] max-w-full rounded-md border border-border bg-muted/20 object-contain"
        />
      );
    },
    ol: ({ node: _node, className, ...props }: ElementProps<"ol">) => (
      <ol {...props} className={mergeClassNames("list-decimal pl-5 [&>li+li]:mt-1", className)} />
    ),
    // Tables keep room around their cells; the browser's own have none.
    table: ({ node: _node, className, ...props }: ElementProps<"table">) => (
      <div className="max-w-full overflow-x-auto">
        <table {...props} className={mergeClassNames("border-collapse text-left text-xs", className)} />
      </div>
    ),
    th: ({ node: _node, className, ...props }: ElementProps<"th">) => (
      <th
        {...props}
        className={mergeClassNames("border border-border bg-muted/40 px-2 py-1 font-semibold", className)}
      />
    ),
    td: ({ node: _node, className, ...props }: ElementProps<"td">) => (
      <td {...props} className={mergeClassNames("border border-border px-2 py-1 align-top", className)} />
    ),
    ul: ({ node: _node, className, ...props }: ElementProps<"ul">) => (
      <ul {...props} className={mergeClassNames("list-disc pl-5 [&>li+li]:mt-1", className)} />
    ),
    p: ({ node: _node, ...props }: ElementProps<"p">) => <p {...props} />,
    pre: ({ node: _node, className, ...props }: ElementProps<"pre">) => (
      <pre
        {...props}
        className={mergeClassNames(
          "overflow-x-auto rounded-md border border-border bg-muted/40 p-3 text-xs leading-5",
          className,
        )}
      />
    ),
  };
}

export function Markdown({ source, className, remoteImagesAsLinks = false }: MarkdownProps): ReactNode {
  const container = useRef<HTMLDivElement>(null);
  return (
    <div ref={container} className={mergeClassNames("text-sm leading-6 text-foreground [&>*+*]:mt-3", className)}>
      <ReactMarkdown
        remarkPlugins={[remarkGfm, remarkLineBreaks]}
        // Ids get their prefix once, from the sanitizer; fragment links then find them in this block.
        remarkRehypeOptions={{ clobberPrefix: "" }}
        rehypePlugins={[rehypeRaw, [rehypeSanitize, markdownSanitizeSchema]]}
        urlTransform={defaultUrlTransform}
        components={buildComponents(container, remoteImagesAsLinks)}
      >
        {source}
      </ReactMarkdown>
    </div>
  );
}
