// The annotated split diff: one contained block per file, plain text at once,
// colours from the worker pool when they arrive, long files drawn in slices so
// the page answers while they build, and only the rows near the view drawn.
import {
  createContext,
  Fragment,
  memo,
  useContext,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type ReactNode,
  type RefObject,
} from "react";
import { mergeClassNames } from "../../../edge/class-names";
import { externalLinkProps } from "../../../edge/links";
import {
  annotateDiff,
  splitRows,
  type Annotation,
  type FileBlock,
  type LocatedFinding,
  type SplitCell,
  type SplitRow,
} from "./diff-model";
import { colourClass } from "./highlight-colours";
import { highlightLanguage } from "./highlight-languages";
import { HighlightPoolProvider, useHighlightPool, type HighlightedLines } from "./highlight-pool";
import { FindingCard, GithubThreadCard, ThreadGroup } from "./review-cards";
import { createNearView, type NearView } from "./near-view";
import type { DiffFile, DiffReviewThread } from "./review-types";

// Rows drawn in the first paint, and per later slice, across the whole diff.
const firstSlice = 300;
const nextSlice = 400;

const patchRowEstimate = (patch: string) => patch.split("\n", firstSlice + 1).length;

/** How many of the blocks fit in `budget` rows, counting each long file by its first slice; at least one more. */
function blocksWithin(patches: readonly string[], from: number, budget: number): number {
  let count = from;
  let rows = 0;
  while (count < patches.length && (count === from || rows + patchRowEstimate(patches[count]!) <= budget)) {
    rows += patchRowEstimate(patches[count]!);
    count += 1;
  }
  return count;
}

export interface AnnotatedDiffProps {
  files: DiffFile[];
  findings: LocatedFinding[];
  threads: DiffReviewThread[];
  reviewerLabel: string;
  generatedAt?: string;
}

export function AnnotatedDiff({ files, findings, threads, reviewerLabel, generatedAt }: AnnotatedDiffProps) {
  const diff = useMemo(() => annotateDiff(files, findings, threads), [files, findings, threads]);
  const patches = useMemo(() => diff.blocks.map((block) => block.patch), [diff]);
  const [shown, setShown] = useState(() => ({ patches, count: blocksWithin(patches, 0, firstSlice) }));
  // A new diff starts again from its first slice.
  if (shown.patches !== patches) setShown({ patches, count: blocksWithin(patches, 0, firstSlice) });
  useEffect(() => {
    if (shown.count >= patches.length) return;
    const timer = setTimeout(
      () => setShown((before) => ({ patches, count: blocksWithin(patches, before.count, nextSlice) })),
      0,
    );
    return () => clearTimeout(timer);
  }, [shown, patches]);
  if (diff.blocks.length === 0) {
    return (
      <div className="flex flex-col gap-2">
        <p className="text-sm text-muted-foreground">No textual diff to show.</p>
        <ThreadGroup threads={threads} />
      </div>
    );
  }
  return (
    <HighlightPoolProvider>
      <NearViewProvider>
        <div className="code-review-diff flex flex-col gap-4">
          {diff.blocks.slice(0, shown.count).map((block) => (
            <FileBlockView
              key={block.file.path}
              block={block}
              reviewerLabel={reviewerLabel}
              generatedAt={generatedAt ?? ""}
            />
          ))}
          <ThreadGroup title="Conversations without a textual diff" threads={diff.threadsWithoutDiff} />
        </div>
      </NearViewProvider>
    </HighlightPoolProvider>
  );
}

// Memoised: a later slice adds blocks without drawing the earlier ones again.
const FileBlockView = memo(function FileBlockView({
  block,
  reviewerLabel,
  generatedAt,
}: {
  block: FileBlock;
  reviewerLabel: string;
  generatedAt: string;
}) {
  if (block.file.tooLarge) {
    return (
      <div className="review-diff-file overflow-hidden rounded-lg border border-border [contain:layout_paint]">
        <TooLargeFile file={block.file} />
        <ThreadGroup title="Conversations on this file" threads={block.outsideThreads} />
      </div>
    );
  }
  return (
    <div className="review-diff-file overflow-hidden rounded-lg border border-border [contain:layout_paint]">
      <DiffFileTable
        file={block.file}
        patch={block.patch}
        annotations={block.annotations}
        reviewerLabel={reviewerLabel}
        generatedAt={generatedAt}
      />
      <ThreadGroup title="Conversations outside this visible hunk" threads={block.outsideThreads} />
    </div>
  );
});

/** A file whose patch is over what the view takes: named, with its counts and a link to it on GitHub, as GitHub shows one. */
function TooLargeFile({ file }: { file: DiffFile }) {
  return (
    <>
      <FileHeader file={file} />
      <div className="flex flex-wrap items-center gap-x-3 gap-y-1 px-3 py-3 text-sm text-muted-foreground">
        <span>not shown: too large</span>
        {file.githubUrl?.startsWith("https://") ? (
          <a
            href={file.githubUrl}
            {...externalLinkProps}
            aria-label={`View ${file.path} on GitHub`}
            className="rounded text-xs text-primary hover:underline focus-visible:ring-[3px] focus-visible:ring-foreground/50 focus-visible:outline-none"
          >
            View on GitHub
          </a>
        ) : null}
      </div>
    </>
  );
}

function FileHeader({ file }: { file: DiffFile }) {
  return (
    <div className="flex items-center justify-between gap-2 border-b border-border bg-muted/50 px-3 py-1.5 text-xs">
      <span className="truncate font-mono font-medium">{file.path}</span>
      <span className="shrink-0 text-muted-foreground">
        <span className="text-emerald-700">{`+${file.additions}`}</span>{" "}
        <span className="text-rose-700">{`\u2212${file.deletions}`}</span>
      </span>
    </div>
  );
}

interface DiffFileTableProps {
  file: DiffFile;
  patch: string;
  annotations: Annotation[];
  reviewerLabel: string;
  generatedAt: string;
}

type SideColours = { old?: HighlightedLines; new?: HighlightedLines };

/** Both sides highlighted in one request, so a file draws its colours once. */
function useSideColours(path: string, rows: SplitRow[]): SideColours {
  const pool = useHighlightPool();
  const [colours, setColours] = useState<SideColours>({});
  useEffect(() => {
    const lang = highlightLanguage(path);
    if (!pool || !lang) return;
    let live = true;
    const side = (name: "old" | "new") =>
      rows.flatMap((row) => (row.kind === "lines" && row[name] ? [row[name].text] : []));
    pool.highlight(lang, [side("old"), side("new")]).then(
      ([old, next]) => live && setColours({ old, new: next }),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [pool, path, rows]);
  return colours;
}

const annotationKey = (side: Annotation["side"], line: number) => `${side}:${line}`;

const noNotes: Annotation[] = [];

/** The cards drawn under a row: those on its old line, then those on its new line. */
function notesOf(row: SplitRow, bySide: Map<string, Annotation[]>): Annotation[] {
  if (row.kind !== "lines") return noNotes;
  const old = row.old ? bySide.get(annotationKey("deletions", row.old.line)) : undefined;
  const next = row.new ? bySide.get(annotationKey("additions", row.new.line)) : undefined;
  return old && next ? [...old, ...next] : (old ?? next ?? noNotes);
}

// Small enough that a frame draws a few of them; a chunk holds one file of a
// few lines whole.
const chunkSize = 16;

const NearViewContext = createContext<NearView | undefined>(undefined);

function NearViewProvider({ children }: { children: ReactNode }) {
  const [nearView] = useState(() => createNearView());
  useEffect(() => () => nearView?.disconnect(), [nearView]);
  return <NearViewContext.Provider value={nearView}>{children}</NearViewContext.Provider>;
}

/** The height a chunk's rows take before they have been drawn: a line row is 1.25rem, a hunk header 1.75rem. */
function estimatedHeight(rows: SplitRow[]): string {
  const hunks = rows.filter((row) => row.kind === "hunk").length;
  return `${(rows.length - hunks) * 1.25 + hunks * 1.75}rem`;
}

/**
 * Whether the chunk's rows are drawn, and the height that stands in for them
 * otherwise (the drawn height once they have been drawn). Always drawn where
 * nothing tells what is near the view, and when `always` holds.
 */
function useDrawnNearView(always: boolean, rows: number) {
  const nearView = useContext(NearViewContext);
  const ref = useRef<HTMLDivElement>(null);
  const [state, setState] = useState<{ drawn: boolean; height?: number }>({ drawn: false });
  // The stand-in's height when the chunk was told to draw, to keep the view still.
  const standIn = useRef<number | undefined>(undefined);
  const observed = nearView !== undefined && !always;
  useEffect(() => {
    const element = ref.current;
    if (!observed || !element) return;
    return nearView.observe(element, rows, (drawn, height) => {
      standIn.current = drawn ? height : undefined;
      setState((before) =>
        // A chunk not laid out (a hidden tab) measures 0 and keeps the height it had.
        before.drawn === drawn ? before : { drawn, height: drawn || height <= 0 ? before.height : height },
      );
    });
  }, [nearView, observed, rows]);
  useLayoutEffect(() => {
    const element = ref.current;
    if (!state.drawn || !element || standIn.current === undefined) return;
    nearView?.keepInPlace(element, standIn.current);
    standIn.current = undefined;
  }, [nearView, state.drawn]);
  return { ref, nearView, observed, drawn: !observed || state.drawn, height: state.height };
}

/**
 * The colours a drawn chunk shows: new ones wait for a frame with room, since
 * they draw every row again; a chunk holding only its height takes them at once.
 */
function useShownColours(
  colours: SideColours,
  drawn: boolean,
  rows: number,
  ref: RefObject<HTMLDivElement | null>,
  nearView: NearView | undefined,
): SideColours {
  const [shown, setShown] = useState(colours);
  useEffect(() => {
    if (shown === colours) return;
    const element = ref.current;
    if (!drawn || !nearView || !element) {
      setShown(colours);
      return;
    }
    return nearView.update(element, rows, () => setShown(colours));
  }, [colours, drawn, rows, ref, nearView, shown]);
  return shown;
}

interface RowChunk {
  rows: SplitRow[];
  /** Index of the chunk's first old-side and new-side line among that side's lines. */
  oldStart: number;
  newStart: number;
}

function chunksOf(rows: SplitRow[]): RowChunk[] {
  const chunks: RowChunk[] = [];
  let oldAt = 0;
  let newAt = 0;
  for (let at = 0; at < rows.length; at += chunkSize) {
    const slice = rows.slice(at, at + chunkSize);
    chunks.push({ rows: slice, oldStart: oldAt, newStart: newAt });
    for (const row of slice) {
      if (row.kind !== "lines") continue;
      if (row.old) oldAt += 1;
      if (row.new) newAt += 1;
    }
  }
  return chunks;
}

function DiffFileTable({ file, patch, annotations, reviewerLabel, generatedAt }: DiffFileTableProps) {
  const rows = useMemo(() => splitRows(patch), [patch]);
  const chunks = useMemo(() => chunksOf(rows), [rows]);
  const colours = useSideColours(file.path, rows);
  const [shown, setShown] = useState(firstSlice);
  useEffect(() => {
    if (shown >= rows.length) return;
    const timer = setTimeout(() => setShown((count) => count + nextSlice), 0);
    return () => clearTimeout(timer);
  }, [shown, rows.length]);

  const bySide = useMemo(() => {
    const map = new Map<string, Annotation[]>();
    for (const annotation of annotations) {
      const key = annotationKey(annotation.side, annotation.lineNumber);
      map.set(key, [...(map.get(key) ?? []), annotation]);
    }
    return map;
  }, [annotations]);

  return (
    <>
      <FileHeader file={file} />
      <div role="table" aria-label={`Diff of ${file.path}`} className="overflow-x-auto font-mono text-xs leading-5">
        {chunks.slice(0, Math.ceil(shown / chunkSize)).map((chunk, index) => (
          <ChunkView
            key={index}
            chunk={chunk}
            colours={colours}
            bySide={bySide}
            reviewerLabel={reviewerLabel}
            generatedAt={generatedAt}
          />
        ))}
      </div>
    </>
  );
}

// A flex row lays out in half the time of a grid row in WebKit: two 3rem
// gutters, two code cells sharing the rest evenly.
const rowLine = "flex";
const gutterCell = "w-12 flex-none";
const codeCell = "min-w-0 flex-1 basis-0";

// A chunk far from the view holds its height only. One with a card on it is
// always drawn, so every anchor of the navigator is on the page; off screen it
// skips layout and paint instead.
const ChunkView = memo(function ChunkView({
  chunk,
  colours,
  bySide,
  reviewerLabel,
  generatedAt,
}: {
  chunk: RowChunk;
  colours: SideColours;
  bySide: Map<string, Annotation[]>;
  reviewerLabel: string;
  generatedAt: string;
}) {
  const annotated = chunk.rows.some((row) => notesOf(row, bySide).length > 0);
  const { ref, nearView, observed, drawn, height } = useDrawnNearView(annotated, chunk.rows.length);
  const shownColours = useShownColours(colours, drawn, chunk.rows.length, ref, nearView);
  if (!drawn) {
    return (
      <div
        ref={ref}
        role="rowgroup"
        data-rows={chunk.rows.length}
        style={{ height: height === undefined ? estimatedHeight(chunk.rows) : `${height}px` }}
      />
    );
  }
  let oldIndex = chunk.oldStart;
  let newIndex = chunk.newStart;
  return (
    <div
      ref={ref}
      role="rowgroup"
      data-rows={chunk.rows.length}
      className={observed ? undefined : "[contain-intrinsic-size:auto_1000px] [content-visibility:auto]"}
    >
      {chunk.rows.map((row, index) => {
        if (row.kind === "hunk") {
          return (
            <div key={index} role="row" className="bg-sky-50 px-3 py-1 text-sky-800">
              <span role="cell">{row.text}</span>
            </div>
          );
        }
        const oldColours = row.old ? shownColours.old?.[oldIndex++] : undefined;
        const newColours = row.new ? shownColours.new?.[newIndex++] : undefined;
        const notes = notesOf(row, bySide);
        return (
          <Fragment key={index}>
            <div role="row" className={rowLine}>
              <Cell cell={row.old} tokens={oldColours} />
              <Cell cell={row.new} tokens={newColours} />
            </div>
            {notes.length > 0 ? (
              <div role="row" className="bg-muted/40 font-sans">
                <div role="cell">
                  {notes.map((note) =>
                    note.metadata.kind === "ai" ? (
                      <FindingCard
                        key={note.metadata.anchorId}
                        anchorId={note.metadata.anchorId}
                        finding={note.metadata.finding}
                        reviewerLabel={reviewerLabel}
                        generatedAt={generatedAt}
                      />
                    ) : (
                      <GithubThreadCard key={note.metadata.thread.id} thread={note.metadata.thread} />
                    ),
                  )}
                </div>
              </div>
            ) : null}
          </Fragment>
        );
      })}
    </div>
  );
});

// Each cell's classes, worked out once rather than for every cell drawn.
const changes = ["context", "deletion", "addition"] as const;
const changeTint = { context: "", deletion: "bg-rose-50", addition: "bg-emerald-50" } as const;
const gutterTint = { context: "", deletion: "bg-rose-100", addition: "bg-emerald-100" } as const;
const byChange = (classes: (change: SplitCell["change"]) => string) =>
  Object.fromEntries(changes.map((change) => [change, classes(change)])) as Record<SplitCell["change"], string>;
const gutterClasses = byChange((change) =>
  mergeClassNames(gutterCell, "px-2 text-right text-neutral-600 select-none", gutterTint[change]),
);
const plainCodeClasses = byChange((change) =>
  mergeClassNames(codeCell, "px-2 whitespace-pre-wrap break-all", changeTint[change]),
);
const colouredCodeClasses = byChange((change) => mergeClassNames(plainCodeClasses[change], "text-[#0e1116]"));
const emptyGutterClasses = mergeClassNames(gutterCell, "bg-muted/30");
const emptyCodeClasses = mergeClassNames(codeCell, "bg-muted/30");

function drawToken([text, colour]: readonly [string, string], index: number): ReactNode {
  const className = colourClass(colour);
  if (className === "") return text;
  // A colour the table lacks still shows, drawn inline.
  return className ? (
    <span key={index} className={className}>
      {text}
    </span>
  ) : (
    <span key={index} style={{ color: colour }}>
      {text}
    </span>
  );
}

function Cell({ cell, tokens }: { cell?: SplitCell; tokens?: (readonly [string, string])[] }) {
  if (!cell) {
    return (
      <>
        <span role="cell" className={emptyGutterClasses} />
        <span role="cell" className={emptyCodeClasses} />
      </>
    );
  }
  return (
    <>
      <span role="cell" className={gutterClasses[cell.change]}>
        {cell.line}
      </span>
      <span role="cell" className={(tokens ? colouredCodeClasses : plainCodeClasses)[cell.change]}>
        {tokens ? tokens.map(drawToken) : cell.text}
      </span>
    </>
  );
}
