import { describe, expect, it } from "vitest";
import { createGithubClient } from "./client";
import { concurrencyGroup, retryingLimiter, unpacedGroup } from "./limiters";
import { createFakeGithub } from "./testing/fake-github";

interface Limiter {
  schedule(...args: unknown[]): Promise<unknown>;
}
const keyOf = (group: unknown, id: string) => (group as { key(id: string): Limiter }).key(id);

/** Resolves on the next timer turn. */
const timerTurn = () => new Promise<string>((resolve) => setTimeout(() => resolve("timer"), 0));

function deferred() {
  let resolve!: () => void;
  const promise = new Promise<void>((done) => (resolve = done));
  return { promise, resolve };
}

describe("the limiters", () => {
  it.each([
    ["the unpaced group", () => keyOf(unpacedGroup(), "a")],
    ["the concurrency group", () => keyOf(concurrencyGroup(2), "a")],
    ["the retrying limiter", () => retryingLimiter() as unknown as Limiter],
  ])("%s runs a job without waiting for a timer turn, with Bottleneck's arguments", async (_name, limiterOf) => {
    const limiter = limiterOf();
    const job = limiter.schedule({ weight: 1 }, async (a: unknown, b: unknown) => `${a}${b}`, "x", "y");
    await expect(Promise.race([job, timerTurn()])).resolves.toBe("xy");
    await expect(limiter.schedule(async () => "bare")).resolves.toBe("bare");
  });

  it("the concurrency group runs at most its cap per id, the rest in arrival order; a retry takes no slot", async () => {
    const group = concurrencyGroup(2);
    const started: string[] = [];
    const gates = new Map<string, ReturnType<typeof deferred>>();
    const job = (limiter: Limiter, name: string, options: object = {}) => {
      const gate = deferred();
      gates.set(name, gate);
      return limiter.schedule(options, async () => {
        started.push(name);
        await gate.promise;
        if (name === "b") throw new Error("b failed");
        return name;
      });
    };
    const a = keyOf(group, "a");
    const results = [job(a, "a1"), job(a, "b"), job(a, "a3"), job(a, "a4"), job(a, "retry", { weight: 0 })];
    const other = job(keyOf(group, "other"), "other");
    await Promise.resolve();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(started).toEqual(["a1", "b", "retry", "other"]);

    // A failed job gives its slot back too.
    gates.get("b")!.resolve();
    await expect(results[1]).rejects.toThrow("b failed");
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(started).toEqual(["a1", "b", "retry", "other", "a3"]);

    for (const gate of gates.values()) gate.resolve();
    await expect(Promise.all([results[0], results[2], results[3], results[4], other])).resolves.toEqual([
      "a1",
      "a3",
      "a4",
      "retry",
      "other",
    ]);
  });

  it("the retrying limiter retries after the wait its failed listener answers, and fails once it answers none", async () => {
    const limiter = retryingLimiter();
    const seen: { message: string; retryCount: number; args: unknown[] }[] = [];
    limiter.on("failed", (error: Error, info: { retryCount: number; args: unknown[] }) => {
      seen.push({ message: error.message, retryCount: info.retryCount, args: info.args });
      return info.retryCount < 2 ? 1 : undefined;
    });
    let attempts = 0;
    const state = { calls: 0 };
    const run = limiter.schedule(async (counter: { calls: number }) => {
      attempts += 1;
      counter.calls += 1;
      throw new Error(`attempt ${attempts}`);
    }, state);
    await expect(run).rejects.toThrow("attempt 3");
    expect(seen.map(({ message, retryCount }) => [message, retryCount])).toEqual([
      ["attempt 1", 0],
      ["attempt 2", 1],
      ["attempt 3", 2],
    ]);
    // The listener sees the very arguments, so what it changes on them carries into the retry.
    expect(seen[0]!.args[0]).toBe(state);
    expect(state.calls).toBe(3);
  });

  it("the retrying limiter does not retry when a listener throws or there is none", async () => {
    const throwing = retryingLimiter();
    throwing.on("failed", () => {
      throw new Error("listener broke");
    });
    await expect(throwing.schedule(async () => Promise.reject(new Error("job failed")))).rejects.toThrow("job failed");
    await expect(retryingLimiter().schedule(async () => Promise.reject(new Error("alone")))).rejects.toThrow("alone");
  });

  it("the client keeps at most ten requests at GitHub at a time", async () => {
    const fake = createFakeGithub({ latencyMs: 20 });
    const client = createGithubClient({ token: fake.token }, fake.transport());
    await Promise.all(Array.from({ length: 25 }, () => client.request("GET /user")));
    expect(fake.requestsTo({ path: "/user" })).toHaveLength(25);
    expect(fake.maxInFlight).toBe(10);
  });
});
