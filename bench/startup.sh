#!/usr/bin/env bash
# Measures start-up (exec to first paint) and the memory of all of the app's
# processes. Run after a build; KESTROVA_BUILD_DIR picks the build folder,
# KESTROVA_BENCH_RUNS the number of launches (default 5).
set -euo pipefail
cd "$(dirname "$0")/.."
export KESTROVA_BUILD_DIR="$(cd "${KESTROVA_BUILD_DIR:-build}" && pwd)"
exec xvfb-run -a npx vitest run --config bench/vitest.config.ts startup
