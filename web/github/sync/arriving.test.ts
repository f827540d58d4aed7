import { describe, expect, it } from "vitest";
import type { PullRequestSnapshot } from "../../store/ingest/snapshot";
import type { ListPullRequestsRequest, PullRequestSource } from "../source";
import { listAsArriving } from "./arriving";

/** A source whose one listing the test drives: snapshots handed on, then an end. */
function drivenListing() {
  let request: ListPullRequestsRequest | undefined;
  let finish!: (listed: PullRequestSnapshot[]) => void;
  let fail!: (error: unknown) => void;
  const result = new Promise<PullRequestSnapshot[]>((resolve, reject) => {
    finish = resolve;
    fail = reject;
  });
  const source = {
    listPullRequests: (asked: ListPullRequestsRequest) => {
      request = asked;
      return result;
    },
  } as unknown as PullRequestSource;
  const listing = listAsArriving(source, "", { versions: {}, ids: new Map() });
  return {
    listing,
    handOn: (snapshot: PullRequestSnapshot) => request!.onSnapshot!(snapshot),
    cut: (count: number) => request!.onSearchCut!(count),
    finish,
    fail,
  };
}

const snapshot = (number: number) => ({ number }) as unknown as PullRequestSnapshot;

/** Whether the promise has settled once everything already queued has run. */
async function hasSettled(promise: Promise<unknown>): Promise<boolean> {
  let settled = false;
  void promise.then(
    () => (settled = true),
    () => (settled = true),
  );
  await new Promise((resolve) => setTimeout(resolve, 0));
  return settled;
}

describe("a listing as its snapshots arrive", () => {
  it("wakes the run on each arrival it has not seen, and only then", async () => {
    const { listing, handOn } = drivenListing();
    const first = listing.next(0);
    expect(await hasSettled(first)).toBe(false);
    handOn(snapshot(1));
    expect(await hasSettled(first)).toBe(true);
    expect(await hasSettled(listing.next(0))).toBe(true);
    const second = listing.next(1);
    expect(await hasSettled(second)).toBe(false);
    handOn(snapshot(2));
    expect(await hasSettled(second)).toBe(true);
    expect(listing.arrived).toEqual([snapshot(1), snapshot(2)]);
  });

  it.each([
    ["ends with its result", (driven: ReturnType<typeof drivenListing>) => driven.finish([snapshot(1)]), [snapshot(1)]],
    ["fails", (driven: ReturnType<typeof drivenListing>) => driven.fail(new Error("Server Error")), undefined],
  ])("wakes a waiting run when it %s, and every later wait returns at once", async (_name, end, done) => {
    const driven = drivenListing();
    const { listing } = driven;
    const waiting = listing.next(0);
    expect(listing.settled()).toBe(false);
    end(driven);
    expect(await hasSettled(waiting)).toBe(true);
    expect(listing.settled()).toBe(true);
    expect(await listing.done).toEqual(done);
    expect(await hasSettled(listing.next(5))).toBe(true);
    await (done === undefined ? expect(listing.result).rejects.toThrow("Server Error") : listing.result);
  });

  it("keeps the count a cut search matched", async () => {
    const driven = drivenListing();
    expect(driven.listing.matchedCount()).toBeUndefined();
    driven.cut(1234);
    driven.finish([]);
    await driven.listing.done;
    expect(driven.listing.matchedCount()).toBe(1234);
  });
});
