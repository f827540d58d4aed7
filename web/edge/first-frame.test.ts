import { afterEach, describe, expect, it, vi } from "vitest";
import { firstFrameWaitMs, startAfterFirstFrame, type FrameScope } from "./first-frame";

afterEach(() => {
  vi.useRealTimers();
});

function scope() {
  vi.useFakeTimers();
  const frames: FrameRequestCallback[] = [];
  const fake: FrameScope = {
    requestAnimationFrame: (callback) => frames.push(callback),
    setTimeout: globalThis.setTimeout,
    clearTimeout: globalThis.clearTimeout,
  };
  const frame = () => frames.splice(0).forEach((callback) => callback(0));
  return { fake, frame };
}

describe("startAfterFirstFrame", () => {
  it.each([
    ["on the first frame, before the timer", ["frame", "timer"], [0, 1, 1]],
    ["on the timer when no frame comes (a window not shown)", ["timer", "frame"], [0, 1, 1]],
    ["neither a little before the timer ends", ["almost"], [0, 0]],
  ] as const)("starts once: %s", (_what, steps, startsAfterEachStep) => {
    const { fake, frame } = scope();
    const start = vi.fn();
    startAfterFirstFrame(start, fake);
    const seen = [start.mock.calls.length];
    for (const step of steps) {
      if (step === "frame") frame();
      else vi.advanceTimersByTime(step === "timer" ? firstFrameWaitMs : firstFrameWaitMs - 1);
      seen.push(start.mock.calls.length);
    }
    expect(seen).toEqual(startsAfterEachStep);
  });
});
