// Which cards of a long list are drawn: those within a margin of the visible
// part of the scroll view, the others stand in as padding of their summed
// heights. Pure, so the arithmetic tests without a page.

export interface CardWindow {
  /** First drawn card. */
  start: number;
  /** One past the last drawn card. */
  end: number;
  /** Height of the cards before `start`, with their gaps. */
  before: number;
  /** Height of the cards from `end` on, with their gaps. */
  after: number;
}

interface CardWindowInput {
  /** Each card's height, measured or estimated. */
  heights: readonly number[];
  gap: number;
  /** The visible span in the list's own coordinates (0 is the list's top). */
  viewTop: number;
  viewBottom: number;
  /** Drawn beyond each edge of the visible span. */
  margin: number;
  /** Cards that must be drawn (the focused one and its neighbours), when near the span. */
  keep?: { start: number; end: number };
}

/** A kept range further than this many cards from the visible ones is let go. */
export const keepReach = 12;

export function cardWindow({ heights, gap, viewTop, viewBottom, margin, keep }: CardWindowInput): CardWindow {
  const count = heights.length;
  const from = viewTop - margin;
  const to = viewBottom + margin;
  let start = count;
  let end = 0;
  let top = 0;
  for (let index = 0; index < count; index += 1) {
    const bottom = top + heights[index]!;
    if (bottom >= from && top <= to) {
      start = Math.min(start, index);
      end = index + 1;
    }
    top = bottom + gap;
  }
  if (start >= end) {
    // Nothing near the span: the whole list is below it (none drawn yet) or above it (all passed).
    start = to < 0 ? 0 : count;
    end = start;
  }
  if (keep && keep.end > keep.start) {
    const near = start >= end ? keep.start < count : keep.start <= end + keepReach && keep.end >= start - keepReach;
    if (near) {
      start = Math.max(0, Math.min(start, keep.start));
      end = Math.min(count, Math.max(end, keep.end));
    }
  }
  let before = 0;
  let after = 0;
  for (let index = 0; index < count; index += 1) {
    if (index < start) before += heights[index]! + gap;
    else if (index >= end) after += heights[index]! + gap;
  }
  return { start, end, before, after };
}

/** The top of a card in the list's coordinates. */
export function cardTop(heights: readonly number[], gap: number, index: number): number {
  let top = 0;
  for (let at = 0; at < index; at += 1) top += heights[at]! + gap;
  return top;
}
