// Draws only the cards near the screen: a board of hundreds of cards would
// otherwise style, lay out and paint every one of them on each filter click.
// Heights of drawn cards are remembered; the others count as the mean height.
import { useCallback, useLayoutEffect, useRef, useState, type FocusEvent } from "react";
import { flushSync } from "react-dom";
import { cardTop, cardWindow, type CardWindow } from "./card-window";

/** The list's gap between cards (gap-4). */
const gap = 16;
/** A card not drawn yet counts as this high until one has been measured. */
const estimatedHeight = 180;

function scrollParent(element: HTMLElement): HTMLElement {
  for (let parent = element.parentElement; parent; parent = parent.parentElement) {
    const overflow = getComputedStyle(parent).overflowY;
    if (overflow === "auto" || overflow === "scroll") return parent;
  }
  return document.documentElement;
}

const sameWindow = (a: CardWindow, b: CardWindow) =>
  a.start === b.start && a.end === b.end && a.before === b.before && a.after === b.after;

export interface CardWindowView {
  listRef: (element: HTMLElement | null) => void;
  window: CardWindow;
  /** Keeps the focused card and its neighbours drawn, so Tab always finds the next card. */
  onFocus: (event: FocusEvent<HTMLElement>) => void;
  /** Scrolls a card to about the middle of the view and draws it at once. */
  reveal: (index: number) => void;
}

export function useCardWindow(ids: readonly string[]): CardWindowView {
  const heights = useRef(new Map<string, number>());
  const [list, setList] = useState<HTMLElement | null>(null);
  const [keep, setKeep] = useState<{ id: string } | undefined>();
  // The first cards until the list has been laid out; without any layout (no scroll view height), all.
  const [win, setWin] = useState<CardWindow>({ start: 0, end: Math.min(ids.length, 8), before: 0, after: 0 });

  const heightsOf = useCallback((): number[] => {
    const known = [...heights.current.values()];
    const mean = known.length > 0 ? known.reduce((a, b) => a + b, 0) / known.length : estimatedHeight;
    return ids.map((id) => heights.current.get(id) ?? mean);
  }, [ids]);

  const compute = useCallback((): CardWindow | undefined => {
    if (!list) return undefined;
    const scroller = scrollParent(list);
    const viewHeight = scroller.clientHeight;
    if (viewHeight === 0) return { start: 0, end: ids.length, before: 0, after: 0 };
    const listTop = list.getBoundingClientRect().top - scroller.getBoundingClientRect().top;
    const keptIndex = keep ? ids.indexOf(keep.id) : -1;
    return cardWindow({
      heights: heightsOf(),
      gap,
      viewTop: -listTop,
      viewBottom: -listTop + viewHeight,
      margin: viewHeight,
      keep: keptIndex >= 0 ? { start: Math.max(0, keptIndex - 1), end: keptIndex + 2 } : undefined,
    });
  }, [list, ids, keep, heightsOf]);

  const update = useCallback(() => {
    const next = compute();
    if (next) setWin((current) => (sameWindow(current, next) ? current : next));
  }, [compute]);

  // Remembers the drawn cards' heights.
  const measure = useCallback(() => {
    for (const card of list?.querySelectorAll<HTMLElement>(":scope > [data-pull-request-id]") ?? []) {
      const id = card.dataset.pullRequestId!;
      const height = card.getBoundingClientRect().height;
      if (height > 0) heights.current.set(id, height);
    }
  }, [list]);

  // The first card in view and its place in the list. While the list stays the
  // same, a card above it that turns out taller or shorter than counted (drawn
  // for the first time, or grown) moves the view by as much: what is on screen
  // stays put.
  const anchor = useRef<{ ids: readonly string[]; id: string; offset: number } | undefined>(undefined);
  const holdAnchor = useCallback(() => {
    const held = anchor.current;
    if (!list || !held || held.ids !== ids) return;
    const scroller = scrollParent(list);
    const card = [...list.querySelectorAll<HTMLElement>(":scope > [data-pull-request-id]")].find(
      (element) => element.dataset.pullRequestId === held.id,
    );
    if (!card || scroller.scrollTop === 0) return;
    const shift = card.getBoundingClientRect().top - list.getBoundingClientRect().top - held.offset;
    if (shift !== 0) scroller.scrollTop += shift;
  }, [list, ids]);
  const recordAnchor = useCallback(() => {
    if (!list) return;
    const viewTop = scrollParent(list).getBoundingClientRect().top;
    const listTop = list.getBoundingClientRect().top;
    anchor.current = undefined;
    for (const card of list.querySelectorAll<HTMLElement>(":scope > [data-pull-request-id]")) {
      const box = card.getBoundingClientRect();
      if (box.bottom > viewTop) {
        anchor.current = { ids, id: card.dataset.pullRequestId!, offset: box.top - listTop };
        return;
      }
    }
  }, [list, ids]);

  // Cards that change height later (an AI text arrives, the window narrows) are measured again.
  const resized = useRef<ResizeObserver | undefined>(undefined);
  const frame = useRef(0);
  const schedule = useCallback(() => {
    if (frame.current) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = 0;
      holdAnchor();
      measure();
      update();
      recordAnchor();
    });
  }, [holdAnchor, measure, update, recordAnchor]);

  // The observer lives across renders: it must reach this render's schedule, not
  // the first one's, whose window is fitted to the first list of cards.
  const latestSchedule = useRef(schedule);

  // After every commit: measure the drawn cards and fit the window to them, before the paint.
  useLayoutEffect(() => {
    latestSchedule.current = schedule;
    if (!list) return;
    holdAnchor();
    measure();
    // Fitting to what was just laid out, before it is painted, is this effect's job.
    // eslint-disable-next-line react-hooks/set-state-in-effect
    update();
    recordAnchor();
    if (typeof ResizeObserver === "undefined") return;
    resized.current ??= new ResizeObserver(() => latestSchedule.current());
    resized.current.disconnect();
    for (const card of list.querySelectorAll(":scope > [data-pull-request-id]")) resized.current.observe(card);
  });

  useLayoutEffect(() => {
    if (!list) return;
    const scroller = scrollParent(list);
    const target = scroller === document.documentElement ? window : scroller;
    target.addEventListener("scroll", schedule, { passive: true });
    window.addEventListener("resize", schedule);
    return () => {
      target.removeEventListener("scroll", schedule);
      window.removeEventListener("resize", schedule);
    };
  }, [list, schedule]);

  useLayoutEffect(
    () => () => {
      cancelAnimationFrame(frame.current);
      resized.current?.disconnect();
    },
    [],
  );

  const onFocus = useCallback((event: FocusEvent<HTMLElement>) => {
    const card = (event.target as HTMLElement).closest<HTMLElement>("[data-pull-request-id]");
    const id = card?.dataset.pullRequestId;
    if (id) setKeep((current) => (current?.id === id ? current : { id }));
  }, []);

  const reveal = useCallback(
    (index: number) => {
      if (!list || index < 0 || index >= ids.length) return;
      const scroller = scrollParent(list);
      const all = heightsOf();
      const listTop = list.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
      scroller.scrollTop = listTop + cardTop(all, gap, index) - (scroller.clientHeight - all[index]!) / 2;
      flushSync(update);
    },
    [list, ids, heightsOf, update],
  );

  // A filter change may leave the window past the end of the new list until it is fitted again.
  const clamped = { ...win, start: Math.min(win.start, ids.length), end: Math.min(win.end, ids.length) };
  return { listRef: setList, window: clamped, onFocus, reveal };
}
