import { describe, expect, it, vi } from "vitest";
import { firstFrameWaitMs, startAfterFirstFrame, type FrameScope } from "./first-frame";

function scope(visibilityState: DocumentVisibilityState) {
  vi.useFakeTimers();
  const frames: FrameRequestCallback[] = [];
  const fake: FrameScope = {
    document: { visibilityState },
    requestAnimationFrame: (callback) => frames.push(callback),
    setTimeout: globalThis.setTimeout,
    clearTimeout: globalThis.clearTimeout,
  };
  const frame = () => frames.splice(0).forEach((callback) => callback(0));
  return { fake, frame, requested: () => frames.length };
}

describe("startAfterFirstFrame", () => {
  it.each([
    ["the first frame", "visible", ["frame", "timer"], [0, 1, 1]],
    ["the timer when no frame comes", "visible", ["timer", "frame"], [0, 1, 1]],
    ["nothing on a hidden page, which starts at once", "hidden", ["frame", "timer"], [1, 1, 1]],
  ] as const)("starts once, on %s", (_what, visibility, order, startsAfterEachStep) => {
    const { fake, frame } = scope(visibility);
    const start = vi.fn();
    startAfterFirstFrame(start, fake);
    const seen = [start.mock.calls.length];
    for (const step of order) {
      if (step === "frame") frame();
      else vi.advanceTimersByTime(firstFrameWaitMs);
      seen.push(start.mock.calls.length);
    }
    expect(seen).toEqual(startsAfterEachStep);
    vi.useRealTimers();
  });

  it("waits for the frame, not the timer, on a visible page", () => {
    const { fake, requested } = scope("visible");
    const start = vi.fn();
    startAfterFirstFrame(start, fake);
    vi.advanceTimersByTime(firstFrameWaitMs - 1);
    expect([start.mock.calls.length, requested()]).toEqual([0, 1]);
    vi.useRealTimers();
  });
});
