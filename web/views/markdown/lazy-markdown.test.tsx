// @vitest-environment jsdom
import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { Markdown } from "./lazy-markdown";
// Transformed up front, so the load below is the module's, not the test runner's.
import "./markdown";

afterEach(cleanup);

describe("the Markdown the views use", () => {
  it("shows an empty busy block, never the raw markup, until the renderer has loaded; later blocks render at once", async () => {
    const first = render(<Markdown source="Check the **retry** path" className="notes" />);
    const waiting = first.container.firstElementChild!;
    expect([waiting.getAttribute("aria-busy"), waiting.className, waiting.textContent]).toEqual(["true", "notes", ""]);
    expect((await screen.findByText("retry", {}, { timeout: 10_000 })).tagName).toBe("STRONG");
    cleanup();
    render(<Markdown source="# Later" />);
    expect(screen.getByRole("heading", { name: "Later" }).tagName).toBe("H3");
  });
});
