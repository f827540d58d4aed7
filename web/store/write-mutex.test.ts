import { describe, expect, it } from "vitest";
import { createPromiseMutex } from "./write-mutex";

/** A promise settled from outside, to control when a holder finishes. */
function gate<T = void>() {
  let open!: (value: T) => void;
  let fail!: (error: unknown) => void;
  const promise = new Promise<T>((resolve, reject) => {
    open = resolve;
    fail = reject;
  });
  return { promise, open, fail };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("the write lock", () => {
  it("runs holders one at a time in call order", async () => {
    const mutex = createPromiseMutex();
    const events: string[] = [];
    const gates = [gate(), gate(), gate()];
    const holders = gates.map((g, index) =>
      mutex(undefined, async () => {
        events.push(`start ${index}`);
        await g.promise;
        events.push(`end ${index}`);
        return index;
      }),
    );
    await settle();
    expect(events).toEqual(["start 0"]);
    // Finishing a later holder's work early changes nothing: order is call order.
    gates[2]!.open();
    gates[1]!.open();
    await settle();
    expect(events).toEqual(["start 0"]);
    gates[0]!.open();
    expect(await Promise.all(holders)).toEqual([0, 1, 2]);
    expect(events).toEqual(["start 0", "end 0", "start 1", "end 1", "start 2", "end 2"]);
  });

  it("hands a failure to its caller and lets the next holder in", async () => {
    const mutex = createPromiseMutex();
    const first = gate();
    const failing = mutex(undefined, () => first.promise);
    const thrownSync = mutex(undefined, () => {
      throw new Error("thrown before any await");
    });
    const next = mutex(undefined, async () => "ran");
    first.fail("sync failed");
    await expect(failing).rejects.toBe("sync failed");
    await expect(thrownSync).rejects.toThrow("thrown before any await");
    await expect(next).resolves.toBe("ran");
  });
});
