// The annotated split diff: one contained block per file, plain text at once,
// colours from the worker pool when they arrive, long files drawn in slices so
// the page answers while they build.
import { Fragment, useEffect, useMemo, useState } from "react";
import { mergeClassNames } from "../../../frame/class-names";
import { annotateDiff, splitRows, type Annotation, type LocatedFinding, type SplitCell } from "./diff-model";
import { highlightLanguage } from "./highlight-languages";
import { HighlightPoolProvider, useHighlightPool, type HighlightedLines } from "./highlight-pool";
import { FindingCard, GithubThreadCard, ThreadGroup } from "./review-cards";
import type { DiffFile, DiffReviewThread } from "./review-types";

const firstSlice = 300;
const nextSlice = 1000;

export interface AnnotatedDiffProps {
  files: DiffFile[];
  findings: LocatedFinding[];
  threads: DiffReviewThread[];
  reviewerLabel: string;
  generatedAt?: string;
}

export function AnnotatedDiff({ files, findings, threads, reviewerLabel, generatedAt }: AnnotatedDiffProps) {
  const diff = useMemo(() => annotateDiff(files, findings, threads), [files, findings, threads]);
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
      <div className="code-review-diff flex flex-col gap-4">
        {diff.blocks.map((block) => (
          <div
            key={block.file.path}
            className="review-diff-file overflow-hidden rounded-lg border border-border [contain:layout_paint]"
          >
            <DiffFileTable
              file={block.file}
              patch={block.patch}
              annotations={block.annotations}
              reviewerLabel={reviewerLabel}
              generatedAt={generatedAt ?? ""}
            />
            <ThreadGroup title="Conversations outside this visible hunk" threads={block.outsideThreads} />
          </div>
        ))}
        <ThreadGroup title="Conversations without a textual diff" threads={diff.threadsWithoutDiff} />
      </div>
    </HighlightPoolProvider>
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

function useSideColours(path: string, rows: ReturnType<typeof splitRows>): SideColours {
  const pool = useHighlightPool();
  const [colours, setColours] = useState<SideColours>({});
  useEffect(() => {
    const lang = highlightLanguage(path);
    if (!pool || !lang) return;
    let live = true;
    const sides = ["old", "new"] as const;
    for (const side of sides) {
      const lines = rows.flatMap((row) => (row.kind === "lines" && row[side] ? [row[side].text] : []));
      pool.highlight(lang, lines).then(
        (result) => live && setColours((before) => ({ ...before, [side]: result })),
        () => {},
      );
    }
    return () => {
      live = false;
    };
  }, [pool, path, rows]);
  return colours;
}

function annotationKey(side: Annotation["side"], line: number) {
  return `${side}:${line}`;
}

function DiffFileTable({ file, patch, annotations, reviewerLabel, generatedAt }: DiffFileTableProps) {
  const rows = useMemo(() => splitRows(patch), [patch]);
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

  // Each side's colours are indexed by that side's line order.
  let oldIndex = 0;
  let newIndex = 0;
  const drawn = rows.slice(0, shown).map((row, index) => {
    if (row.kind === "hunk") {
      return (
        <tr key={index} className="bg-sky-50 text-sky-800">
          <td colSpan={4} className="px-3 py-1 font-mono text-xs">
            {row.text}
          </td>
        </tr>
      );
    }
    const oldColours = row.old ? colours.old?.[oldIndex++] : undefined;
    const newColours = row.new ? colours.new?.[newIndex++] : undefined;
    const notes = [
      ...(row.old ? (bySide.get(annotationKey("deletions", row.old.line)) ?? []) : []),
      ...(row.new ? (bySide.get(annotationKey("additions", row.new.line)) ?? []) : []),
    ];
    return (
      <Fragment key={index}>
        <tr>
          <Cell cell={row.old} tokens={oldColours} />
          <Cell cell={row.new} tokens={newColours} />
        </tr>
        {notes.length > 0 ? (
          <tr>
            <td colSpan={4} className="bg-muted/40">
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
            </td>
          </tr>
        ) : null}
      </Fragment>
    );
  });

  return (
    <>
      <div className="flex items-center justify-between gap-2 border-b border-border bg-muted/50 px-3 py-1.5 text-xs">
        <span className="truncate font-mono font-medium">{file.path}</span>
        <span className="shrink-0 text-muted-foreground">
          <span className="text-emerald-700">{`+${file.additions}`}</span>{" "}
          <span className="text-rose-700">{`\u2212${file.deletions}`}</span>
        </span>
      </div>
      <div className="overflow-x-auto">
        <table className="w-full table-fixed border-collapse font-mono text-xs leading-5">
          <colgroup>
            <col className="w-12" />
            <col />
            <col className="w-12" />
            <col />
          </colgroup>
          <tbody>{drawn}</tbody>
        </table>
      </div>
    </>
  );
}

const changeTint = { context: "", deletion: "bg-rose-50", addition: "bg-emerald-50" } as const;
const gutterTint = { context: "", deletion: "bg-rose-100", addition: "bg-emerald-100" } as const;

function Cell({ cell, tokens }: { cell?: SplitCell; tokens?: (readonly [string, string])[] }) {
  if (!cell) return <td colSpan={2} className="bg-muted/30" />;
  return (
    <>
      <td
        className={mergeClassNames("px-2 text-right text-muted-foreground select-none", gutterTint[cell.change])}
      >
        {cell.line}
      </td>
      <td className={mergeClassNames("px-2 whitespace-pre-wrap break-all", changeTint[cell.change])}>
        {tokens
          ? tokens.map(([text, colour], index) => (
              // Token colours come from the highlighting theme at run time.
              <span key={index} style={colour ? { color: colour } : undefined}>
                {text}
              </span>
            ))
          : cell.text}
      </td>
    </>
  );
}
