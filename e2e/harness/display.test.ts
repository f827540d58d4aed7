// Displays of their own for files run side by side: each a server of its own,
// gone once stopped.
import { existsSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { startOwnDisplay } from "./display";
import { waitFor } from "./processes";

const socketOf = (name: string) => `/tmp/.X11-unix/X${name.slice(1)}`;

describe("startOwnDisplay", () => {
  it("gives two files two servers, each listening until it is stopped", async () => {
    const [one, two] = await Promise.all([startOwnDisplay(), startOwnDisplay()]);
    try {
      expect(one.name).toMatch(/^:\d+$/);
      expect(two.name).not.toBe(one.name);
      expect([existsSync(socketOf(one.name)), existsSync(socketOf(two.name))]).toEqual([true, true]);
    } finally {
      await one.stop();
      await two.stop();
    }
    await waitFor(async () => (existsSync(socketOf(one.name)) ? undefined : true), "the first server's end");
    expect(existsSync(socketOf(two.name))).toBe(false);
  });
});
