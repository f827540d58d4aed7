// The listing of one sync run as its snapshots arrive: the run stores them
// while the rest is still being fetched, and waits here for the next one.

import type { PullRequestSnapshot } from "../../store/ingest/snapshot";
import type { PullRequestSource } from "../source";
import type { KnownPullRequests } from "./store";

/** The listing of one run, with the snapshots it has handed on so far. */
export interface ArrivingListing {
  /** In listing order. */
  readonly arrived: readonly PullRequestSnapshot[];
  /** The listing's result. */
  readonly result: Promise<PullRequestSnapshot[]>;
  /** The result, or undefined once the listing has failed: never rejects. */
  readonly done: Promise<PullRequestSnapshot[] | undefined>;
  settled(): boolean;
  /** Search mode: how many GitHub matched, when more than the listing collects. */
  matchedCount(): number | undefined;
  /** Resolves on the next arrival after `seen` snapshots, or once the listing has settled. */
  next(seen: number): Promise<void>;
}

export function listAsArriving(source: PullRequestSource, filter: string, known: KnownPullRequests): ArrivingListing {
  const arrived: PullRequestSnapshot[] = [];
  let wake: (() => void) | undefined;
  let listingSettled = false;
  let matchedCount: number | undefined;
  const listing = source.listPullRequests({
    searchQuery: filter,
    knownPullRequestVersions: known.versions,
    onSearchCut: (count) => {
      matchedCount = count;
    },
    onSnapshot: (snapshot) => {
      arrived.push(snapshot);
      wake?.();
    },
  });
  const listingDone = listing.then(
    (listed) => listed,
    () => undefined,
  );
  void listingDone.finally(() => {
    listingSettled = true;
    wake?.();
  });
  return {
    arrived,
    result: listing,
    done: listingDone,
    settled: () => listingSettled,
    matchedCount: () => matchedCount,
    next: (seen) =>
      new Promise<void>((resolve) => {
        wake = resolve;
        if (seen < arrived.length || listingSettled) resolve();
      }).finally(() => {
        wake = undefined;
      }),
  };
}
