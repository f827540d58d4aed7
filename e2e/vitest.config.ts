import { availableParallelism } from "node:os";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

// End-to-end tests drive the real executable in a real window. Files share no
// state (each app has its own folders, every fake a free port, /etc/hosts is
// locked, each file its own X display), so they run side by side: half the
// processors this run may use (taskset counts), at least two and at most four,
// or KESTROVA_E2E_WORKERS.
const workers =
  Number(process.env.KESTROVA_E2E_WORKERS) || Math.min(4, Math.max(2, Math.floor(availableParallelism() / 2)));

export default defineConfig({
  root: fileURLToPath(new URL("..", import.meta.url)),
  test: {
    include: ["e2e/**/*.test.ts"],
    environment: "node",
    pool: "forks",
    fileParallelism: workers > 1,
    maxWorkers: workers,
    setupFiles: ["e2e/harness/per-file-display.ts"],
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
