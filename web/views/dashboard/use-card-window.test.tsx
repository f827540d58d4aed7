// @vitest-environment jsdom
import { act, cleanup, render } from "@testing-library/react";
import { Profiler } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useCardWindow } from "./use-card-window";

// jsdom lays nothing out: a 1000 px scroll view, and a resize observer that,
// like the browser's, reports each element once when it starts observing it.
class InitialReportObserver {
  constructor(private readonly callback: () => void) {}
  observe() {
    queueMicrotask(() => this.callback());
  }
  disconnect() {}
  unobserve() {}
}

beforeEach(() => {
  vi.stubGlobal("ResizeObserver", InitialReportObserver);
  vi.spyOn(document.documentElement, "clientHeight", "get").mockReturnValue(1000);
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

function Feed({ ids }: { ids: readonly string[] }) {
  const drawn = useCardWindow(ids);
  return (
    <div ref={drawn.listRef}>
      {ids.slice(drawn.window.start, drawn.window.end).map((id) => (
        <article key={id} data-pull-request-id={id} />
      ))}
    </div>
  );
}

const idsOf = (count: number) => Array.from({ length: count }, (_, index) => `pr-${index}`);
const frames = (count: number) =>
  act(async () => {
    for (let frame = 0; frame < count; frame += 1) await new Promise((resolve) => setTimeout(resolve, 20));
  });

describe("useCardWindow", () => {
  it("goes quiet once fitted, also after the list of cards has changed", async () => {
    let commits = 0;
    const board = (ids: readonly string[]) => (
      <Profiler id="feed" onRender={() => (commits += 1)}>
        <Feed ids={ids} />
      </Profiler>
    );
    const view = render(board(idsOf(4)));
    await frames(5);
    // Another board: the observer's reports must fit the new list, not the first one.
    view.rerender(board(idsOf(40)));
    await frames(5);
    const settled = commits;
    await frames(10);
    expect(commits).toBe(settled);
    // 1000 px of view and as much margin below it, at the estimated 180 + 16 px a card.
    expect(view.container.querySelectorAll("article")).toHaveLength(11);
  });
});
