// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { commitAimMs, createNearView, firstRowsPerFrame, frameAimMs, type FrameClock } from "./near-view";
import { ObserverStandIn } from "./testing/observer-stand-in";

// jsdom lays nothing out: each chunk says where it is, and an observer stand-in says which are near.
const tell = ObserverStandIn.tell;

function manualFrames(): FrameClock & { run(took?: number): number } {
  let queued: ((time: number) => void)[] = [];
  let time = 0;
  return {
    commit: (work) => work(),
    now: () => time,
    request(callback) {
      queued.push(callback);
      return queued.length;
    },
    cancel() {
      queued = [];
    },
    /** Runs the frames asked for until now, `took` ms after the last; how many there were. */
    run(took = 16) {
      time += took;
      const now = queued;
      queued = [];
      for (const callback of now) callback(time);
      return now.length;
    },
  };
}

/** A chunk `height` px high at `top` px from the top of the 800 px window. */
function chunkAt(top: number, height = 500): HTMLElement {
  const element = document.createElement("div");
  element.getBoundingClientRect = () => ({ top, bottom: top + height, height }) as DOMRect;
  document.body.append(element);
  return element;
}

beforeEach(() => {
  vi.stubGlobal("IntersectionObserver", ObserverStandIn);
  vi.stubGlobal("innerHeight", 800);
});

afterEach(() => {
  vi.unstubAllGlobals();
  ObserverStandIn.all = [];
  document.body.replaceChildren();
});

describe("the chunks near the view", () => {
  it("draws a frame's budget of rows at a time, the chunks in the view first", () => {
    const frames = manualFrames();
    const view = createNearView(frames)!;
    const order: string[] = [];
    const place = (name: string, top: number) => {
      const element = chunkAt(top);
      view.observe(element, firstRowsPerFrame / 2, (drawn) => order.push(`${drawn ? "draw" : "hold"} ${name}`));
      return element;
    };
    // Farthest first in the document order: above the view, below it, in it, just below it.
    place("above", -1400);
    place("far below", 2000);
    place("in view", 100);
    place("below", 900);
    tell(() => true);
    expect(frames.run()).toBe(1);
    expect(order).toEqual(["draw in view", "draw below"]);
    expect(frames.run()).toBe(1);
    expect(order.slice(2)).toEqual(["draw above", "draw far below"]);
    // Everything drawn: one frame more learns what the last draw cost, then none.
    expect(frames.run()).toBe(1);
    expect(frames.run()).toBe(0);
  });

  it("gives far chunks' rows back at once with the height they were drawn at, and never draws a chunk twice", () => {
    const frames = manualFrames();
    const view = createNearView(frames)!;
    const calls: [string, boolean, number][] = [];
    const stops: (() => void)[] = [];
    const chunks = [0, 500, 1000, 1500].map((top, at) => {
      const element = chunkAt(top, 400 + at);
      stops.push(view.observe(element, 16, (drawn, height) => calls.push([`c${at}`, drawn, height])));
      return element;
    });
    tell(() => true);
    while (frames.run() > 0);
    expect(calls.filter(([, drawn]) => drawn)).toHaveLength(4);
    calls.length = 0;
    tell((target) => target === chunks[3]);
    frames.run();
    expect(calls).toEqual([
      ["c0", false, 400],
      ["c1", false, 401],
      ["c2", false, 402],
    ]);
    // A chunk no longer watched is never told anything.
    calls.length = 0;
    stops[1]!();
    stops[2]!();
    tell(() => true);
    while (frames.run() > 0);
    expect(calls.map(([name]) => name)).toEqual(["c0"]);
  });

  it("tells the chunks to draw and to hold inside one commit a frame, so that frame lays them out", () => {
    let committing = false;
    const frames = { ...manualFrames() };
    const commits: string[][] = [];
    frames.commit = (work) => {
      commits.push([]);
      committing = true;
      work();
      committing = false;
    };
    const view = createNearView(frames)!;
    const told = (name: string) => (drawn: boolean) => {
      expect(committing, `${name} told outside a commit`).toBe(true);
      commits.at(-1)!.push(`${drawn ? "draw" : "hold"} ${name}`);
    };
    const first = chunkAt(0);
    view.observe(first, 8, told("first"));
    view.observe(chunkAt(600), 8, told("second"));
    tell(() => true);
    frames.run();
    tell((target) => target !== first);
    frames.run(60);
    expect(commits).toEqual([["draw first", "draw second"], ["hold first"]]);
  });

  it("draws fewer rows a frame after a frame that took longer than the aim, and more after quick ones", () => {
    const frames = manualFrames();
    const view = createNearView(frames)!;
    let drawn = 0;
    for (let at = 0; at < 200; at += 1) view.observe(chunkAt(at * 100, 100), 2, () => (drawn += 1));
    tell(() => true);
    const perFrame = (took: number) => {
      const before = drawn;
      frames.run(took);
      return drawn - before;
    };
    expect(firstRowsPerFrame).toBe(16);
    expect(perFrame(16)).toBe(8);
    // The frames after a draw took 3 times the aim: half the rows, never under 10.
    expect([perFrame(3 * frameAimMs), perFrame(3 * frameAimMs)]).toEqual([5, 5]);
    // A frame near the aim keeps the budget; quick frames win rows back.
    expect(perFrame(frameAimMs - 5)).toBe(5);
    expect([perFrame(16), perFrame(16), perFrame(16)]).toEqual([10, 15, 20]);
    // A frame right after a draw (a late frame's successor) comes before that draw was paid for: it draws
    // nothing, and the frame after it is measured from the draw.
    expect(perFrame(2)).toBe(0);
    expect(perFrame(3 * frameAimMs)).toBe(10);
  });

  it("draws fewer rows after commits that took long for their rows, however quick the frames, and more once they are quick", () => {
    const frames = manualFrames();
    let msPerRow = 4;
    let clockTime = 0;
    frames.now = () => clockTime;
    const view = createNearView(frames)!;
    let drawn = 0;
    // Each chunk of 2 rows takes its rows' time to commit; the frames themselves read as quick.
    for (let at = 0; at < 400; at += 1)
      view.observe(chunkAt(at * 100, 100), 2, () => {
        drawn += 2;
        clockTime += 2 * msPerRow;
      });
    tell(() => true);
    const perFrame = () => {
      const before = drawn;
      frames.run(16);
      return drawn - before;
    };
    expect(perFrame()).toBe(firstRowsPerFrame);
    // 4 ms a row: the commits come down to the aim's rows (never under 10), though every frame was quick.
    const slow = [perFrame(), perFrame(), perFrame(), perFrame(), perFrame()];
    expect(slow.at(-1)).toBe(10);
    expect(Math.max(...slow.slice(2)) * msPerRow).toBeLessThanOrEqual(2 * commitAimMs);
    // Quick commits win rows back slowly, up to 50 a commit.
    msPerRow = 0.1;
    const quick = Array.from({ length: 20 }, perFrame);
    expect(quick[0]).toBeLessThan(16);
    expect(quick.at(-1)).toBe(50);
  });

  it("draws fewer rows in a frame that gives many back", () => {
    const frames = manualFrames();
    const view = createNearView(frames)!;
    const events: string[] = [];
    const chunks = Array.from({ length: 60 }, (_, at) => {
      const element = chunkAt(at * 100, 100);
      view.observe(element, 8, (drawn) => events.push(`${drawn ? "draw" : "hold"} ${at}`));
      return element;
    });
    // The first 40 drawn, then the view jumps to the last 20.
    tell((target) => chunks.indexOf(target as HTMLElement) < 40);
    while (frames.run() > 0);
    events.length = 0;
    tell((target) => chunks.indexOf(target as HTMLElement) >= 40);
    const draws = () => events.splice(0).filter((event) => event.startsWith("draw")).length;
    // Frames neither quick nor slow keep the budget as it was.
    frames.run(30);
    expect(events.filter((event) => event.startsWith("hold"))).toHaveLength(40);
    // 40 chunks of 8 rows given back count as 80 rows, over the budget: only the nearest chunk is drawn with them.
    expect(draws()).toBe(1);
    frames.run(30);
    expect(draws()).toBeGreaterThan(4);
  });

  it("runs changes to drawn chunks within the same budget, nearest first, and not once cancelled", () => {
    const frames = manualFrames();
    const view = createNearView(frames)!;
    const order: string[] = [];
    const newChunk = chunkAt(0);
    view.observe(newChunk, 8, () => order.push("draw new"));
    const cancelled = view.update(chunkAt(50), 8, () => order.push("cancelled"));
    view.update(chunkAt(3000), 8, () => order.push("colour far"));
    view.update(chunkAt(-600), 8, () => order.push("colour above"));
    cancelled();
    tell((target) => target === newChunk);
    frames.run();
    expect(order).toEqual(["draw new", "colour above"]);
    frames.run();
    expect(order.slice(2)).toEqual(["colour far"]);
    expect(frames.run()).toBe(1);
    expect(frames.run()).toBe(0);
  });

  it("keeps the view still when a chunk above it grows as it is drawn, and only then", () => {
    const view = createNearView(manualFrames())!;
    const scroller = document.scrollingElement ?? document.documentElement;
    const cases = [
      { top: -900, height: 700, before: 500, scrolled: 200 },
      { top: -900, height: 400, before: 500, scrolled: -100 },
      { top: 100, height: 700, before: 500, scrolled: 0 },
      { top: -900, height: 500, before: 500, scrolled: 0 },
      { top: -900, height: 500, before: 0, scrolled: 0 },
    ];
    for (const { top, height, before, scrolled } of cases) {
      let position = 5000;
      Object.defineProperty(scroller, "scrollTop", {
        configurable: true,
        get: () => position,
        set: (value: number) => (position = value),
      });
      const element = chunkAt(top, height);
      view.observe(element, 25, () => {});
      view.keepInPlace(element, before);
      expect(position - 5000, `a chunk at ${top} px grown from ${before} to ${height} px`).toBe(scrolled);
    }
  });

  it("watches inside the nearest box that scrolls up and down, so the margin of a screen counts in a dialog too", () => {
    // jsdom lays nothing out: the dialog has rows to scroll through, the table it holds only sideways.
    const box = (tall: boolean) => {
      const element = document.createElement("div");
      element.style.overflowY = "auto";
      Object.defineProperty(element, "scrollHeight", { value: tall ? 5000 : 300 });
      Object.defineProperty(element, "clientHeight", { value: 300 });
      return element;
    };
    const dialog = box(true);
    const inner = box(false);
    dialog.append(inner);
    document.body.append(dialog);
    const seen = () => ObserverStandIn.all.map((observer) => observer.options?.root);
    const element = document.createElement("div");
    inner.append(element);
    createNearView(manualFrames())!.observe(element, 25, () => {});
    const outside = chunkAt(0);
    createNearView(manualFrames())!.observe(outside, 25, () => {});
    expect(seen()).toEqual([dialog, null]);
  });
});
