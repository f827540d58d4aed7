// The automatic code review: after each sync, walk the board's open pull
// requests and review those without a current review, one at a time, giving
// up the pass after three failures in a row.

import { useEffect, useMemo, useRef } from "react";
import { dataLayer } from "../data-layer/wrappers";
import { queryClient } from "./query-client";
import { queryKeys } from "./query-keys";
import { addSyncListener } from "./sync/sync-listeners";
import { useBoardFilter } from "../turn/board-filter";
import { useExperimentalFeatures } from "../turn/experimental-features";
import { useBoardItems } from "./use-board-items";
import type { BoardScope } from "../turn/types";
import type { CodeReviewRunner } from "./use-code-review-runner";
import type { ReviewRun } from "../review/runs";

export type AutomaticReviewProgress =
  | { kind: "review"; index: number; total: number; pullRequestId: string }
  | { kind: "error"; message: string }
  | { kind: "idle" };

export interface AutomaticReviewLoopConfig {
  getOrderedBoardIds(): string[];
  isEnabled(): boolean;
  listReviews(id: string): Promise<ReviewRun[]>;
  startReview(id: string): Promise<unknown>;
  onProgress?(progress: AutomaticReviewProgress): void;
}

export const maxConsecutiveReviewFailures = 3;

export function createAutomaticReviewLoop(config: AutomaticReviewLoopConfig) {
  let running: Promise<void> | undefined;
  let rerun = false;

  /** True when the pass ran to its end (or stopped for a rerun), false when it was aborted. */
  async function pass(): Promise<boolean> {
    if (!config.isEnabled()) return true;
    const ids = config.getOrderedBoardIds();
    let failures = 0;
    for (const [index, id] of ids.entries()) {
      if (rerun || !config.isEnabled()) return true;
      try {
        const reviews = await config.listReviews(id);
        if (reviews.some((review) => !review.isStale)) continue;
        config.onProgress?.({ kind: "review", index: index + 1, total: ids.length, pullRequestId: id });
        await config.startReview(id);
        failures = 0;
      } catch (error) {
        failures += 1;
        if (failures >= maxConsecutiveReviewFailures) {
          config.onProgress?.({ kind: "error", message: error instanceof Error ? error.message : String(error) });
          return false;
        }
      }
    }
    return true;
  }

  async function run(): Promise<void> {
    do {
      rerun = false;
      if (!(await pass())) return;
    } while (rerun);
    config.onProgress?.({ kind: "idle" });
  }

  return {
    trigger(): Promise<void> {
      if (running) {
        rerun = true;
        return running;
      }
      running = run().finally(() => {
        running = undefined;
      });
      return running;
    },
    isRunning: () => running !== undefined,
  };
}

/** What the automatic review reads of the frame: the flag, the board and the sync. */
export interface AutomaticReviewSources {
  /** The experimental flag `automaticCodeReview`. */
  useEnabled(): boolean;
  useBoardFilter(): string;
  /** The ids of the open board items, in board order. */
  useOpenBoardIds(): string[];
  /** Called after every sync that had credentials; answers the removal. */
  addSyncListener(listener: () => void): () => void;
  listReviews(id: string, scope: BoardScope): Promise<ReviewRun[]>;
  /** After a review: drop the cached ["ai-reviews", id] family. */
  invalidateReviews(id: string): void;
}

/** The page's own: the experimental flag, the board filter and items, the sync listeners, the query cache. */
export const pageAutomaticReviewSources: AutomaticReviewSources = {
  useEnabled: () => useExperimentalFeatures().automaticCodeReview,
  useBoardFilter,
  useOpenBoardIds() {
    const items = useBoardItems().items;
    return useMemo(() => (items ?? []).filter((item) => item.state === "open").map((item) => item.id), [items]);
  },
  addSyncListener: (listener) => addSyncListener(() => listener()),
  listReviews: (id, scope) => dataLayer.listDesktopAiReviews(id, scope),
  invalidateReviews: (id) => void queryClient.invalidateQueries({ queryKey: queryKeys.aiReviews(id) }),
};

export function useAutomaticCodeReview(
  runner: CodeReviewRunner,
  sources: AutomaticReviewSources = pageAutomaticReviewSources,
): void {
  const enabled = sources.useEnabled();
  const filter = sources.useBoardFilter();
  const ids = sources.useOpenBoardIds();
  const latest = useRef({ enabled, ids, scope: {} as BoardScope, sources, runner });
  const trimmed = filter.trim();
  latest.current = { enabled, ids, scope: trimmed ? { githubSearchQuery: filter } : {}, sources, runner };

  const loopRef = useRef<ReturnType<typeof createAutomaticReviewLoop> | undefined>(undefined);
  loopRef.current ??= createAutomaticReviewLoop({
    isEnabled: () => latest.current.enabled,
    getOrderedBoardIds: () => latest.current.ids,
    listReviews: (id) => latest.current.sources.listReviews(id, latest.current.scope),
    startReview: async (id) => {
      const run = await latest.current.runner.start(id, latest.current.scope);
      latest.current.sources.invalidateReviews(id);
      return run;
    },
  });

  const pending = useRef(false);
  const fire = useRef(() => {
    if (!pending.current || !latest.current.enabled || latest.current.ids.length === 0) return;
    pending.current = false;
    void loopRef.current!.trigger();
  });

  useEffect(() => {
    return sources.addSyncListener(() => {
      pending.current = true;
      fire.current();
    });
  }, [sources]);

  useEffect(() => {
    if (enabled) pending.current = true;
  }, [enabled]);

  useEffect(() => {
    fire.current();
  }, [enabled, ids]);
}
