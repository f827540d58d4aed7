#!/usr/bin/env bash
# Checks, without changing a file, that the tree is formatted and lint-free:
# Prettier, ESLint, and clang-format over the host's C++ sources. Runs every
# check, then fails if any of them did.
set -uo pipefail
cd "$(dirname "$0")/.."

status=0
check() {
  local name=$1
  shift
  echo "== $name"
  "$@" || { status=1; echo "== $name: failed"; }
}

mapfile -d '' host_sources < <(git ls-files -z -- 'host/*.cpp' 'host/*.h')

check prettier npx prettier --check --log-level warn .
check eslint npx eslint --max-warnings 0 .
check clang-format clang-format --dry-run --Werror "${host_sources[@]}"

exit "$status"
