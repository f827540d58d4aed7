#!/usr/bin/env bash
# Builds everything: the web interface (embedded into the executable) and the
# host. The executable is build/kestrova. KESTROVA_BUILD_DIR picks another folder.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
build_dir="${KESTROVA_BUILD_DIR:-build}"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build_dir"
