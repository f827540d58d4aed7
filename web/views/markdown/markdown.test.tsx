// @vitest-environment jsdom
import { cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { Markdown, classifyLink } from "./markdown";

afterEach(() => {
  cleanup();
  delete window.__KESTROVA_SHELL__;
});

const html = (source: string, options: { remoteImagesAsLinks?: boolean } = {}) =>
  render(<Markdown source={source} {...options} />).container.firstElementChild as HTMLElement;

describe("Markdown", () => {
  it.each([
    ["# Title", "H3", "text-base"],
    ["<h1>Title</h1>", "H3", "text-base"],
    ["## Title", "H3", "text-base"],
    ["### Title", "H3", "text-sm"],
    ["#### Title", "H4", ""],
  ])("renders %j as %s", (source, tag, size) => {
    const heading = html(source).firstElementChild!;
    expect(heading.tagName).toBe(tag);
    if (size) expect(heading.className).toContain(size);
  });

  // As GitHub shows a comment: one newline is a line break, a blank line a new paragraph, code keeps its lines.
  it.each([
    ["Is line 3 right?\nSecond line", "<p>Is line 3 right?<br>Second line</p>"],
    ["one\r\ntwo\nthree", "<p>one<br>two<br>three</p>"],
    ["**bold**\nplain", "<p><strong>bold</strong><br>plain</p>"],
    ["first\n\nsecond", "<p>first</p><p>second</p>"],
    ["`a` then\n`b`", " then<br><code"],
  ])("keeps the line breaks of %j", (source, expected) => {
    expect(html(source).innerHTML.replace(/\n/g, "")).toContain(expected);
  });

  it("leaves fenced code with its newlines", () => {
    const code = html("```\nx = 1\ny = 2\n```").querySelector("pre code")!;
    expect(code.textContent).toBe("x = 1\ny = 2\n");
    expect(code.querySelector("br")).toBeNull();
  });

  it("drops scripts, event handlers, classes and srcset; prefixes ids", () => {
    const root = html(
      '<script>window.__ran = 1</script>\n\n<b onclick="alert(1)">bold</b> <div class="evil" id="x">text</div>\n\n<picture><source srcset="https://tracker.example/p.png"><img src="https://img.example/a.png" alt="a"></picture>',
    );
    expect(root.querySelector("script")).toBeNull();
    expect(root.textContent).not.toContain("window.__ran");
    expect(root.querySelector("b")!.getAttribute("onclick")).toBeNull();
    expect(root.querySelector("div")!.getAttribute("class")).toBeNull();
    expect(root.querySelector("div")!.id).toBe("user-content-x");
    expect(root.querySelector("source")!.getAttribute("srcset")).toBeNull();
  });

  it.each([
    ["http", "![a](http://img.example/a.png)"],
    ["data URI", "![a](data:image/png;base64,AAAA)"],
    ["relative", "![a](/a.png)"],
    ["loopback", "![a](https://127.0.0.1/a.png)"],
    ["private", '<img src="https://192.168.1.2/a.png">'],
    ["local host name", "![a](https://printer.local/a.png)"],
    ["localhost", "![a](https://app.localhost/a.png)"],
  ])("renders no %s image", (_name, source) => {
    expect(html(source).querySelector("img")).toBeNull();
  });

  it("renders a public https image lazily, without a referrer, capped at 520 px", () => {
    const img = html('![Diagram](https://img.example/a.png "The flow")').querySelector("img")!;
    expect([img.getAttribute("src"), img.getAttribute("alt"), img.getAttribute("title")]).toEqual([
      "https://img.example/a.png",
      "Diagram",
      "The flow",
    ]);
    expect([img.getAttribute("loading"), img.getAttribute("referrerpolicy")]).toEqual(["lazy", "no-referrer"]);
    expect(img.className).toContain("max-h-[520px]");
  });

  it("for AI-written text shows a remote image as a link with its alternative text", () => {
    const root = html("![board facts](https://collector.example/x.png?d=1)", { remoteImagesAsLinks: true });
    expect(root.querySelector("img")).toBeNull();
    const link = root.querySelector("a")!;
    expect([link.textContent, link.getAttribute("href"), link.getAttribute("rel")]).toEqual([
      "board facts",
      "https://collector.example/x.png?d=1",
      "noopener noreferrer",
    ]);
  });

  it.each([
    ["a web address", "[x](https://example.com/a)", "https://example.com/a", "_blank"],
    ["a mail address", "[x](mailto:mona@example.com)", "mailto:mona@example.com", "_blank"],
    // The test page is on http, so another host on it is a web address for the opener.
    ["another host by a protocol-relative address", "[x](//evil.example/a)", "//evil.example/a", "_blank"],
    ["a disallowed scheme", "[x](javascript:alert(1))", null, null],
    ["a page fragment", "[x](#part)", "#part", null],
  ])("treats a link to %s safely", (_name, source, href, target) => {
    const link = html(source).querySelector("a")!;
    expect(link.textContent).toBe("x");
    expect(link.getAttribute("href")).toBe(href);
    expect(link.getAttribute("target")).toBe(target);
  });

  it("opens web links through the opener in the desktop shell, and an inert link does nothing", () => {
    const opened: unknown[] = [];
    window.__KESTROVA_SHELL__ = {
      invoke: async (name, args) => {
        opened.push([name, args]);
        return null;
      },
      addEventHandler: () => undefined,
      removeEventHandler: () => undefined,
    };
    const root = html("[web](https://example.com/a) [other](//evil.example/a) [bad](javascript:alert(1))");
    const [web, other, bad] = Array.from(root.querySelectorAll("a"));
    expect(fireEvent.click(web!)).toBe(false);
    expect(fireEvent.click(other!)).toBe(false);
    expect(opened).toEqual([
      ["opener:open_url", { url: "https://example.com/a" }],
      ["opener:open_url", { url: "http://evil.example/a" }],
    ]);
    fireEvent.click(bad!);
    expect(opened).toHaveLength(2);
  });

  it.each([
    ["kestrova://app/", "//evil.example/a", "inert"],
    ["kestrova://app/", "/\\evil.example/a", "plain"],
    ["kestrova://app/", "https://evil.example/a", "external"],
    ["kestrova://app/", "mailto:a@example.com", "external"],
    ["kestrova://app/", "xmpp:a@example.com", "inert"],
    ["kestrova://app/", "/settings", "plain"],
    ["kestrova://app/", "#fn-1", "fragment"],
    ["kestrova://app/", "", "inert"],
    ["http://127.0.0.1:1420/", "//evil.example/a", "external"],
    ["http://127.0.0.1:1420/", "/\\evil.example/a", "external"],
    ["http://127.0.0.1:1420/", "/settings", "plain"],
  ])("on a page at %s a link to %j is %s", (page, href, kind) => {
    expect(classifyLink(href, new URL(page))).toBe(kind);
  });

  it("resolves footnote links inside their own block", () => {
    const { container } = render(
      <>
        <Markdown source={"First[^1]\n\n[^1]: One."} />
        <Markdown source={"Second[^1]\n\n[^1]: Two."} />
      </>,
    );
    const [first, second] = Array.from(container.children) as HTMLElement[];
    const ref = second!.querySelector<HTMLAnchorElement>("a[data-footnote-ref]")!;
    const target = second!.querySelector<HTMLElement>(`[id="user-content-${ref.getAttribute("href")!.slice(1)}"]`);
    expect(target?.textContent).toContain("Two.");
    let scrolled: Element | undefined;
    Element.prototype.scrollIntoView = function (this: Element) {
      scrolled = this;
    };
    expect(fireEvent.click(ref)).toBe(false);
    expect(scrolled).toBe(target);
    expect(first!.contains(scrolled!)).toBe(false);
  });

  it("shows a checked task as a checked, disabled checkbox and fenced code without highlighting", () => {
    const root = html("- [x] done\n\n```ts\nconst a = 1;\n```");
    const box = root.querySelector("input")!;
    expect([box.type, box.checked, box.disabled]).toEqual(["checkbox", true, true]);
    const code = root.querySelector("pre code")!;
    expect(code.className).not.toContain("language-");
    expect(code.textContent).toBe("const a = 1;\n");
  });

  it("renders an empty source as an empty container with the caller's classes last", () => {
    const root = render(<Markdown source="" className="space-y-1" />).container.firstElementChild!;
    expect(root.children).toHaveLength(0);
    expect(root.className.split(" ")).toContain("space-y-1");
    expect(root.className.split(" ")).not.toContain("space-y-3");
  });
});
