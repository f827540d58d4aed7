// The harness's polling, without a window: a page script's undefined reaches
// the test as WebDriver's null, and a wait must not take it for an answer.
import { describe, expect, it } from "vitest";
import { waitFor } from "./processes";

describe("waitFor", () => {
  it.each([
    ["undefined", undefined],
    ["null (a page script's undefined)", null],
  ])("keeps polling while the probe answers %s", async (_name, notYet) => {
    let calls = 0;
    const value = await waitFor(async () => (++calls < 3 ? notYet : "ready"), "the third call", 2_000);
    expect([value, calls]).toEqual(["ready", 3]);
  });

  it("answers false and 0, which are values", async () => {
    expect(await waitFor(async () => false, "false")).toBe(false);
    expect(await waitFor(async () => 0, "zero")).toBe(0);
  });

  it("times out with the last failure when the answer never comes", async () => {
    await expect(
      waitFor(
        async () => {
          throw new Error("no such element");
        },
        "the element",
        200,
      ),
    ).rejects.toThrow("timed out waiting for the element: Error: no such element");
  });
});
