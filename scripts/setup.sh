#!/usr/bin/env bash
# Installs what building and testing Kestrova needs on Debian 12: the Debian
# packages (only the missing ones, so a prepared machine skips apt-get) and the
# npm packages of package-lock.json (npm ci, when node_modules is not current).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential g++ cmake ninja-build pkg-config git openssl ca-certificates python3
  libwebkit2gtk-4.1-dev libgtk-3-dev libayatana-appindicator3-dev
  libsodium-dev libargon2-dev nlohmann-json3-dev libbrotli-dev libsqlite3-dev sqlite3 libcurl4-openssl-dev zlib1g-dev
  libgtest-dev libgmock-dev
  xvfb xauth webkit2gtk-driver clang-format
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
  "${sudo[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

node_major=$(node -p 'process.versions.node.split(".")[0]')
if [ "$node_major" -lt 20 ]; then
  echo "setup: Node.js 20 or newer is needed (found $(node --version))" >&2
  exit 1
fi

if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  echo "setup: npm ci"
  npm ci --no-audit --no-fund
fi
