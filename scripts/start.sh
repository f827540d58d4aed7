#!/usr/bin/env bash
# Builds Kestrova and starts it. Without a display it runs under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh
binary="${KESTROVA_BUILD_DIR:-build}/kestrova"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "start: no display found; running in a virtual one (xvfb-run)"
  exec xvfb-run -a "$binary"
fi
exec "$binary"
