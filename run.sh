#!/usr/bin/env bash
# Installs what is missing, builds and starts Korvalis.
set -euo pipefail
KORVALIS_ROOT=$(cd "$(dirname "$0")" && pwd)
source "$KORVALIS_ROOT/tools/setup.sh"
korvalis_install_deps
# Only the program: tests and benchmarks are test.sh's.
korvalis_build "$KORVALIS_ROOT/build" -DKORVALIS_TESTS=OFF -DKORVALIS_BENCH=OFF
exec "$KORVALIS_ROOT/build/app/main/korvalis" "$@"
