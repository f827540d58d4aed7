// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { revealAnchor } from "./code-review-section";

// Frames run by hand, each 10 ms after the one before, as on a machine that
// paints without a GPU while a long diff is still being drawn in slices.
let frames: FrameRequestCallback[] = [];
let clock = 0;

function runFrames(count: number, each?: (frame: number) => void) {
  for (let frame = 0; frame < count; frame += 1) {
    clock += 10;
    each?.(frame);
    const due = frames;
    frames = [];
    for (const callback of due) callback(clock);
  }
}

function addAnchor(id: string): HTMLElement {
  const anchor = document.createElement("div");
  anchor.id = id;
  anchor.tabIndex = -1;
  // Laid out inside the view, where jsdom would place everything at 0 high.
  anchor.getBoundingClientRect = () => ({ top: 100, bottom: 120 }) as DOMRect;
  document.body.append(anchor);
  return anchor;
}

beforeEach(() => {
  frames = [];
  clock = 0;
  vi.spyOn(performance, "now").mockImplementation(() => clock);
  vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => frames.push(callback));
  vi.stubGlobal("cancelAnimationFrame", () => {
    frames = [];
  });
  Element.prototype.scrollIntoView = vi.fn();
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  document.body.replaceChildren();
});

describe("revealAnchor", () => {
  it.each([
    // Drawn after 400 frames (4 s): well past the 180 frames it once waited.
    ["an anchor drawn 4 s later is focused", 400, false, true, "landed"],
    ["an anchor drawn 14 s later is still focused", 1400, false, true, "landed"],
    ["an anchor drawn 16 s later is given up on", 1600, false, false, "missing"],
    ["a key pressed while the anchor is awaited stops the wait", 100, true, false, "stopped"],
  ])("%s", (_name, drawnAfter, userKey, focused, outcome) => {
    const outcomes: string[] = [];
    const stop = revealAnchor("far-thread", (ended) => outcomes.push(ended));
    if (userKey) window.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowDown" }));
    let anchor: HTMLElement | undefined;
    runFrames(drawnAfter + 100, (frame) => {
      if (frame === drawnAfter) anchor = addAnchor("far-thread");
    });
    expect(document.activeElement === anchor).toBe(focused);
    // Whatever happened, it ends: no frame is still asked for.
    runFrames(200);
    expect(frames).toEqual([]);
    // Told once how it ended, and not again when stopped afterwards.
    stop();
    expect(outcomes).toEqual([outcome]);
  });

  it("tells a jump that never holds still apart from one that landed", () => {
    const outcomes: string[] = [];
    const anchor = addAnchor("moving-thread");
    let top = 0;
    anchor.getBoundingClientRect = () => ({ top, bottom: top + 20 }) as DOMRect;
    revealAnchor("moving-thread", (ended) => outcomes.push(ended));
    // Rows above it keep being laid out: it moves every frame.
    runFrames(100, () => (top = (top + 37) % 300));
    expect(document.activeElement).toBe(anchor);
    expect(outcomes).toEqual(["unsettled"]);
  });
});
