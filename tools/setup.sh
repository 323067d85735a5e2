#!/usr/bin/env bash
# Shared set-up for run.sh and test.sh: installs the Debian packages the build needs
# (only those missing) and configures + builds one build tree.
set -euo pipefail

KORVALIS_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-charts-dev libgl-dev qt6-translations-l10n
  libsqlcipher-dev libssl-dev libcurl4-openssl-dev libxlsxwriter-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev zlib1g-dev libpsl-dev qtkeychain-qt6-dev
  clang libclang-rt-14-dev
  xdg-utils unzip
  desktop-file-utils appstream lintian dpkg-dev file man-db strace systemd
  dbus-daemon dbus-bin
  libpq-dev postgresql-15 postgresql-client-15
)

korvalis_install_deps() {
  local missing=()
  for p in "${KORVALIS_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  echo "Installing missing packages: ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}"
}

# korvalis_build DIR [cmake args...]
korvalis_build() {
  local dir=$1; shift
  cmake -S "$KORVALIS_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" --parallel "$(nproc)"
}
