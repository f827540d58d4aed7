#!/usr/bin/env bash
# The memory benchmark (bench/memory.run.ts): PSS of the built app over many
# syncs, idle afterwards, and the board with 500 pull requests stored beside a
# bare WebKitGTK window. Run after a build, as root (it maps a test host).
#   --syncs N         syncs after the first one (default 100)
#   --idle S          seconds of each idle wait (default 60)
#   --runs N          launches of the stored and bare figures (default 3)
#   --only WHAT       plain, ai or stored: one part only
#   --baseline FILE   another build's executable, run in turn with this one
# KESTROVA_BUILD_DIR picks the build folder (default build).
set -euo pipefail
cd "$(dirname "$0")/.."
while (($#)); do
  case "$1" in
    --syncs) export BENCH_SYNCS="$2"; shift 2 ;;
    --idle) export BENCH_IDLE_MS="$(($2 * 1000))"; shift 2 ;;
    --runs) export BENCH_STORED_RUNS="$2"; shift 2 ;;
    --only) export BENCH_ONLY="$2"; shift 2 ;;
    --baseline) export KESTROVA_BENCH_BASELINE_BINARY="$(realpath "$2")"; shift 2 ;;
    *) echo "memory.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
export KESTROVA_BUILD_DIR="$(cd "${KESTROVA_BUILD_DIR:-build}" && pwd)"
bare="$KESTROVA_BUILD_DIR/bench/bare-webkit"
if [ ! -x "$bare" ] || [ bench/bare-webkit.c -nt "$bare" ]; then
  mkdir -p "$(dirname "$bare")"
  # shellcheck disable=SC2046
  cc -O2 -o "$bare" bench/bare-webkit.c $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)
fi
export BENCH_BARE_WEBKIT="$bare"
exec xvfb-run -a npx vitest run --config bench/vitest.config.ts bench/memory.run.ts
