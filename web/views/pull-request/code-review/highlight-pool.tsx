// The diff's pool of two module workers, shared by every file block of the
// panel. Without workers (tests, old engines) the diff stays plain text.
import { createContext, useContext, useEffect, useState, type ReactNode } from "react";

export interface HighlightRequest {
  id: number;
  lang: string;
  /** Separate pieces of code (a diff's two sides), each highlighted on its own. */
  blocks: string[][];
}

/** Per line, its tokens as [text, colour]. */
export type HighlightedLines = (readonly [string, string])[][];

export type HighlightResponse = { id: number; blocks: HighlightedLines[] } | { id: number; error: string };

export interface HighlightPool {
  highlight(lang: string, blocks: string[][]): Promise<HighlightedLines[]>;
  close(): void;
}

/** Workers start with the first request, and again after a close. */
export function createHighlightPool(size = 2): HighlightPool | undefined {
  if (typeof Worker === "undefined") return undefined;
  const pending = new Map<number, { resolve: (blocks: HighlightedLines[]) => void; reject: (error: Error) => void }>();
  let workers: Worker[] = [];
  const start = () =>
    Array.from({ length: size }, () => {
      const worker = new Worker(new URL("./highlight.worker.ts", import.meta.url), { type: "module" });
      worker.onmessage = (event: MessageEvent<HighlightResponse>) => {
        const entry = pending.get(event.data.id);
        pending.delete(event.data.id);
        if (!entry) return;
        if ("error" in event.data) entry.reject(new Error(event.data.error));
        else entry.resolve(event.data.blocks);
      };
      return worker;
    });
  let nextId = 0;
  return {
    highlight(lang, blocks) {
      if (workers.length === 0) workers = start();
      const id = nextId++;
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        workers[id % workers.length]!.postMessage({ id, lang, blocks } satisfies HighlightRequest);
      });
    },
    close() {
      for (const worker of workers) worker.terminate();
      workers = [];
      for (const entry of pending.values()) entry.reject(new Error("The highlighter closed."));
      pending.clear();
    },
  };
}

const PoolContext = createContext<HighlightPool | undefined>(undefined);

export function HighlightPoolProvider({ children }: { children: ReactNode }) {
  const [pool] = useState(() => createHighlightPool(2));
  useEffect(() => () => pool?.close(), [pool]);
  return <PoolContext.Provider value={pool}>{children}</PoolContext.Provider>;
}

export function useHighlightPool(): HighlightPool | undefined {
  return useContext(PoolContext);
}
