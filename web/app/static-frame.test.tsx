// @vitest-environment jsdom
// The start page carries the frame's header as plain markup, painted before
// the scripts run; React's first render replaces it. The two must draw the
// same, or the window jumps when React takes over.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { QueryClientProvider } from "@tanstack/react-query";
import { RouterProvider, createMemoryHistory } from "@tanstack/react-router";
import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { standInDataLayer } from "../data-layer/testing/stand-in-layer";
import type { DataLayer } from "../data-layer/module";
import { createQueryClient } from "../hooks/query-client";
import { createAppRouter } from "./routes";

afterEach(cleanup);

const startPage = new DOMParser().parseFromString(
  readFileSync(join(dirname(fileURLToPath(import.meta.url)), "..", "index.html"), "utf8"),
  "text/html",
);

// The router marks the link of the current route; the markup cannot know the
// route, and the mark draws nothing. The logo's address is the same file
// either way (the build gives both one hashed name).
function shape(node: Node): unknown {
  if (node.nodeType === Node.TEXT_NODE) return node.textContent?.trim() || undefined;
  if (!(node instanceof Element)) return undefined;
  const attributes = Object.fromEntries(
    [...node.attributes]
      .filter((a) => a.name !== "data-status" && a.name !== "aria-current")
      .map((a) => {
        if (a.name === "class") return [a.name, a.value.split(/\s+/).filter((c) => c && c !== "active")];
        if (a.name === "src") return [a.name, a.value.split("/").pop()];
        return [a.name, a.value];
      })
      .sort(([a], [b]) => String(a).localeCompare(String(b))),
  );
  return { tag: node.tagName.toLowerCase(), attributes, children: [...node.childNodes].map(shape).filter(Boolean) };
}

/** The first render, before the data layer answers anything (as at start). */
async function firstRender(path: string): Promise<Element> {
  const pending = () => new Promise<never>(() => undefined);
  standInDataLayer(new Proxy({}, { get: () => pending }) as Partial<DataLayer>);
  const router = createAppRouter(createMemoryHistory({ initialEntries: [path] }));
  const { container } = render(
    <QueryClientProvider client={createQueryClient()}>
      <RouterProvider router={router} />
    </QueryClientProvider>,
  );
  await screen.findByRole("link", { name: "Kestrova home" });
  return container;
}

describe("the start page's frame", () => {
  it("is the header the root layout draws, on the dashboard and on another route", async () => {
    const drawn = startPage.querySelector("#root header");
    expect(drawn?.textContent).toMatch(/Kestrova\s*Settings/);
    for (const path of ["/", "/settings"]) {
      const rendered = (await firstRender(path)).querySelector(":scope > div > header");
      expect(shape(drawn!), path).toEqual(shape(rendered!));
      cleanup();
    }
  });

  it("holds the layout's column and an empty main area, which the route fills", async () => {
    const frame = startPage.querySelector("#root > div");
    const rendered = (await firstRender("/")).firstElementChild!;
    expect(frame?.className).toBe(rendered.className);
    expect(frame?.querySelector(":scope > main")?.className).toBe(rendered.querySelector(":scope > main")?.className);
    expect(frame?.querySelector("main")?.childNodes).toHaveLength(0);
  });
});
