#!/usr/bin/env bash
# Development mode: the window loads the page from the Vite dev server on
# 127.0.0.1:1420 (hot reload) instead of the embedded build.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build-dev -G Ninja -DKESTROVA_DEV_SERVER=ON -DKESTROVA_BUILD_TESTS=OFF >/dev/null
cmake --build build-dev --target kestrova
npm run dev &
vite_pid=$!
trap 'kill "$vite_pid" 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do
  if (exec 3<>/dev/tcp/127.0.0.1/1420) 2>/dev/null; then break; fi
  sleep 0.1
done
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  xvfb-run -a build-dev/kestrova
else
  build-dev/kestrova
fi
