#!/usr/bin/env bash
# Installs what is missing, builds and starts Korvalis.
set -euo pipefail
KORVALIS_ROOT=$(cd "$(dirname "$0")" && pwd)
source "$KORVALIS_ROOT/tools/setup.sh"
korvalis_install_deps
korvalis_build "$KORVALIS_ROOT/build" -DKORVALIS_BENCH=OFF
exec "$KORVALIS_ROOT/build/app/main/korvalis" "$@"
