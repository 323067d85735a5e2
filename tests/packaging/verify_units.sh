#!/bin/sh
# systemd-analyze verify on the collection's and the retry's user units: any complaint fails, even one
# systemd only warns about (an unknown key is ignored by systemd, and so the unit would
# silently do less). Skipped (77) where systemd-analyze is not installed.
set -u
units=$1
if ! command -v systemd-analyze >/dev/null 2>&1; then
  echo "systemd-analyze is not installed: skipped"
  exit 77
fi
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
verify() {
  XDG_RUNTIME_DIR=$runtime systemd-analyze "$@" verify "$units/korvalis-collect.service" "$units/korvalis-collect.timer" \
    "$units/korvalis-retry.service" "$units/korvalis-retry.timer" 2>&1
}
out=$(verify --user)
rc=$?
# A container without a user manager's runtime: the system manager's rules are the same.
if [ $rc -ne 0 ] && printf '%s' "$out" | grep -q 'Failed to initialize manager'; then
  out=$(verify)
  rc=$?
fi
if [ $rc -ne 0 ] || [ -n "$out" ]; then
  printf '%s\n' "$out"
  echo "systemd-analyze verify: exit $rc"
  exit 1
fi
echo "units verified"
