import { flushSync } from "react-dom";

// Which chunks of the diff hold rows. Every drawn row costs the web process
// memory and every restyle of the page, so a chunk far from the view holds
// only its height. Chunks that come within a screen of the view are drawn a
// few rows a frame, nearest the view first: a jump or a fast scroll brings
// dozens of chunks near at once, and drawing them in one frame held the
// window for most of a second. Colours arriving for drawn rows wait for a
// frame with room the same way.

/** Called with `true` when the chunk is to be drawn, `false` with its drawn height when it is to hold only that. */
export type NearListener = (drawn: boolean, height: number) => void;

export interface NearView {
  observe(element: HTMLElement, rows: number, listener: NearListener): () => void;
  /**
   * After `element` has been drawn in place of a stand-in `before` pixels
   * high: a chunk above the view's top moves what the user is reading by
   * the difference, so the view scrolls by it (WebKit anchors no scroll).
   */
  keepInPlace(element: HTMLElement, before: number): void;
  /** Runs `change`, which draws `rows` rows of `element` again, in a frame with room for it; the result cancels it. */
  update(element: HTMLElement, rows: number, change: () => void): () => void;
  disconnect(): void;
}

// Rows drawn in one frame: a row costs this machine's WebKit about a
// millisecond of style and layout, a busy machine more. The budget halves
// after a frame that took longer than the aim and grows after a quick one, so
// a frame holds about what the machine draws in that time; a chunk is drawn
// whole, at least one a frame.
export const firstRowsPerFrame = 16;
const fewestRowsPerFrame = 10;
const mostRowsPerFrame = 400;
const rowsGrowth = 10;
export const frameAimMs = 40;
const backToBackMs = 8;
// What one frame's commit of rows may take, with the style and layout it
// forces. The frame-to-frame budget learns only after a frame has run long,
// and a frame that also paints a whole new view (a jump) has no room for a
// commit of that budget: a commit of 80 rows after a quiet spell held a jump's
// first frame over 100 ms. Each commit's time per row sets the next one's rows.
export const commitAimMs = 20;
const firstMsPerRow = 1;
// A commit of a few rows reads as 0 ms on the page's coarse clock, and a
// jump's first rows cost twice what rows drawn while scrolling do: the time a
// row is taken to cost rises at once, falls slowly, and never below this.
const fewestMsPerRow = 0.4;
// Giving rows back is counted at a quarter of drawing them: a jump gives back
// every chunk it left in one frame.
const holdShare = 0.25;

export interface FrameClock {
  /** `callback` hears the frame's time, as an animation frame's callback does. */
  request(callback: (time: number) => void): number;
  cancel(handle: number): void;
  /**
   * Runs `work`, which tells chunks to draw or hold, and commits what it
   * changed before it returns, so that this frame lays it out and the next
   * tick learns what it cost. Left to React's own scheduling, the commit ran
   * after this frame's rendering and its layout after the next tick, which
   * then read as quick and drew more on top.
   */
  commit(work: () => void): void;
  /** The time in ms, to learn what a commit took. */
  now(): number;
}

const animationFrames: FrameClock = {
  request: (callback) => requestAnimationFrame(callback),
  cancel: (handle) => cancelAnimationFrame(handle),
  commit: (work) => flushSync(work),
  now: () => performance.now(),
};

interface Chunk {
  rows: number;
  listener: NearListener;
  near: boolean;
  drawn: boolean;
}

/**
 * The nearest ancestor that scrolls up and down, or null for the page itself.
 * A box that scrolls sideways only (a file's table) has an overflow-y of auto
 * too, but nothing to scroll through.
 */
function scrollerOf(element: Element): Element | null {
  for (let at = element.parentElement; at; at = at.parentElement) {
    const { overflowY } = getComputedStyle(at);
    const scrolls = overflowY === "auto" || overflowY === "scroll" || overflowY === "overlay";
    if (scrolls && at.scrollHeight > at.clientHeight) return at;
  }
  return null;
}

export function createNearView(clock: FrameClock = animationFrames): NearView | undefined {
  if (typeof IntersectionObserver === "undefined") return undefined;
  const chunks = new Map<Element, Chunk>();
  const updates = new Map<Element, { rows: number; change: () => void }>();
  let observer: IntersectionObserver | undefined;
  let root: Element | null = null;
  let handle = 0;
  let budget = firstRowsPerFrame;
  let msPerRow = firstMsPerRow;
  // When the last frame drew: the time from it to this one is what drawing cost.
  let drewLast: number | undefined;

  const viewBox = () => (root ? root.getBoundingClientRect() : { top: 0, bottom: window.innerHeight });

  // `now` is the frame's own time, the same for every callback of the frame:
  // from one frame to the next is what the last draw cost, with its layout.
  const tick = (now: number) => {
    handle = 0;
    // Grown only when a frame left well over a third of the aim unused, so the budget settles below the aim.
    if (drewLast !== undefined) {
      const took = now - drewLast;
      // A late frame is followed at once by the next, before the last draw's commit and layout: that one
      // would read as quick and draw more on top. It waits for a frame that has paid for the draw.
      if (took < backToBackMs) {
        schedule();
        return;
      }
      if (took > frameAimMs) budget = Math.max(fewestRowsPerFrame, Math.floor(budget / 2));
      else if (took < frameAimMs * 0.6) budget = Math.min(mostRowsPerFrame, budget + rowsGrowth);
    }
    drewLast = undefined;
    const waiting: { rows: number; run: () => void; distance: number }[] = [];
    const held: { rows: number; hold: () => void }[] = [];
    const view = viewBox();
    const distanceOf = (rect: DOMRect) =>
      rect.bottom < view.top ? view.top - rect.bottom : Math.max(0, rect.top - view.bottom);
    for (const [element, chunk] of chunks) {
      if (chunk.drawn === chunk.near) continue;
      const rect = element.getBoundingClientRect();
      if (chunk.drawn) {
        // Giving rows back is cheaper than drawing them: every far chunk at once, at a share of its rows.
        held.push({
          rows: chunk.rows,
          hold: () => {
            chunk.drawn = false;
            chunk.listener(false, rect.height);
          },
        });
        continue;
      }
      const run = () => {
        chunk.drawn = true;
        chunk.listener(true, rect.height);
      };
      waiting.push({ rows: chunk.rows, run, distance: distanceOf(rect) });
    }
    for (const [element, { rows, change }] of updates)
      waiting.push({
        rows,
        run: () => {
          updates.delete(element);
          change();
        },
        distance: distanceOf(element.getBoundingClientRect()),
      });
    waiting.sort((a, b) => a.distance - b.distance);
    const heldRows = held.reduce((sum, item) => sum + item.rows, 0) * holdShare;
    const within = Math.min(budget, Math.max(fewestRowsPerFrame, Math.floor(commitAimMs / msPerRow))) - heldRows;
    let rows = 0;
    let done = 0;
    while (done < waiting.length && (done === 0 || rows + waiting[done]!.rows <= within)) {
      rows += waiting[done]!.rows;
      done += 1;
    }
    if (held.length > 0 || done > 0) {
      const began = clock.now();
      clock.commit(() => {
        for (const item of held) item.hold();
        for (const item of waiting.slice(0, done)) item.run();
      });
      const units = rows + heldRows;
      if (units >= 4) {
        const took = (clock.now() - began) / units;
        msPerRow = Math.max(fewestMsPerRow, took > msPerRow ? took : 0.8 * msPerRow + 0.2 * took);
      }
    }
    // The next frame runs a tick even with nothing left to draw, to learn what this one cost.
    if (done > 0) {
      drewLast = now;
      schedule();
    }
  };
  const schedule = () => {
    if (!handle) handle = clock.request(tick);
  };

  const start = (first: Element) => {
    root = scrollerOf(first);
    return new IntersectionObserver(
      (entries) => {
        for (const entry of entries) {
          const chunk = chunks.get(entry.target);
          if (chunk) chunk.near = entry.isIntersecting;
        }
        schedule();
      },
      { root, rootMargin: "100% 0px" },
    );
  };

  return {
    observe(element, rows, listener) {
      observer ??= start(element);
      chunks.set(element, { rows, listener, near: false, drawn: false });
      observer.observe(element);
      return () => {
        observer?.unobserve(element);
        chunks.delete(element);
      };
    },
    keepInPlace(element, before) {
      const rect = element.getBoundingClientRect();
      const moved = rect.height - before;
      // A stand-in never laid out (0 high) says nothing of what moved.
      if (before <= 0 || moved === 0 || rect.top >= viewBox().top) return;
      (root ?? document.scrollingElement ?? document.documentElement).scrollTop += moved;
    },
    update(element, rows, change) {
      updates.set(element, { rows, change });
      schedule();
      return () => {
        if (updates.get(element)?.change === change) updates.delete(element);
      };
    },
    disconnect() {
      if (handle) clock.cancel(handle);
      updates.clear();
      handle = 0;
      observer?.disconnect();
      chunks.clear();
    },
  };
}
