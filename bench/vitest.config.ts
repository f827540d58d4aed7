import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

// Benchmarks run on demand only: `npx vitest run --config bench/vitest.config.ts [name]`.
export default defineConfig({
  root: fileURLToPath(new URL("..", import.meta.url)),
  test: {
    include: ["bench/**/*.run.ts"],
    environment: "node",
    testTimeout: 600_000,
    pool: "forks",
    fileParallelism: false,
  },
});
