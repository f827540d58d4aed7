#!/usr/bin/env bash
# Builds Kestrova and runs every test: the formatting and lint checks, the C++
# unit tests (ctest), the type check, the web unit tests (vitest) and the end-to-end tests on the real
# executable in a real window (under xvfb-run). Every stage runs; the status
# is non-zero when any failed.
set -uo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh || exit 1
build_dir="${KESTROVA_BUILD_DIR:-build}"
failed=()

echo "== formatting and lint"
./scripts/lint.sh || failed+=("lint")

echo "== C++ unit tests"
(cd "$build_dir" && ctest --output-on-failure -j "$(nproc)" --timeout 300) || failed+=("ctest")

echo "== type check"
npx tsc -p tsconfig.json --noEmit || failed+=("tsc")

echo "== web unit tests"
npx vitest run --config web/vitest.config.ts || failed+=("vitest")

echo "== end-to-end tests"
KESTROVA_BUILD_DIR="$(cd "$build_dir" && pwd)" xvfb-run -a npx vitest run --config e2e/vitest.config.ts || failed+=("e2e")

if ((${#failed[@]})); then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "All tests passed."
