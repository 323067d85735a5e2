#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build, then the
# ASan+UBSan build, then a short fuzz run.
set -euo pipefail
KORVALIS_ROOT=$(cd "$(dirname "$0")" && pwd)
source "$KORVALIS_ROOT/tools/setup.sh"
korvalis_install_deps

export QT_QPA_PLATFORM=offscreen

echo "== build"
korvalis_build "$KORVALIS_ROOT/build" -DKORVALIS_TESTS=ON -DKORVALIS_BENCH=ON
echo "== tests"
ctest --test-dir "$KORVALIS_ROOT/build" --output-on-failure --timeout 600 -j2

if [ "${KORVALIS_SKIP_SANITIZE:-0}" != 1 ]; then
  echo "== sanitizer build (ASan+UBSan)"
  korvalis_build "$KORVALIS_ROOT/build-asan" -DKORVALIS_SANITIZE=ON -DKORVALIS_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
  echo "== tests under ASan+UBSan"
  ASAN_OPTIONS=detect_leaks=0 ctest --test-dir "$KORVALIS_ROOT/build-asan" --output-on-failure --timeout 900 -j2 -LE nosan
fi

if [ "${KORVALIS_SKIP_FUZZ:-0}" != 1 ]; then
  echo "== short fuzz run (libFuzzer, clang; ${KORVALIS_FUZZ_SECONDS:-5} s per target)"
  korvalis_build "$KORVALIS_ROOT/build-fuzz" -DKORVALIS_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_COMPILER=clang -DKORVALIS_TESTS=OFF -DKORVALIS_BENCH=OFF
  "$KORVALIS_ROOT/fuzz/run.sh" "$KORVALIS_ROOT/build-fuzz" "${KORVALIS_FUZZ_SECONDS:-5}"
fi
