#!/usr/bin/env bash
# Builds the fuzz targets in build-fuzz (clang, ASan, UBSan) and runs them:
# run.sh [target] [seconds]. Never part of the normal build or test command.
set -euo pipefail
cd "$(dirname "$0")/../.."
targets="${1:-json_select http_answer}"
seconds="${2:-60}"
sanitizers="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DKESTROVA_FUZZ=ON -DKESTROVA_BUILD_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="$sanitizers" -DCMAKE_C_FLAGS="$sanitizers" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
for target in $targets; do
  cmake --build build-fuzz --target "fuzz_$target"
  mkdir -p "build-fuzz/corpus/$target"
  (cd build-fuzz && "./fuzz/fuzz_$target" -max_total_time="$seconds" -max_len=4096 \
    "corpus/$target" "../host/fuzz/corpus/$target")
done
