import { availableParallelism } from "node:os";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

// Vitest's own default is a worker fewer than the processors, one on a
// two-core machine, where the files that wait on timers or a child process
// then leave a core idle: three workers there took about half the time of one.
const workers = Math.max(3, availableParallelism() - 1);

export default defineConfig({
  root: fileURLToPath(new URL("..", import.meta.url)),
  test: {
    include: ["web/**/*.test.ts", "web/**/*.test.tsx", "tools/**/*.test.ts", "host/**/*.test.ts"],
    environment: "node",
    testTimeout: 20000,
    pool: "forks",
    maxWorkers: workers,
  },
});
