#!/usr/bin/env bash
# The manual pages of korvalis-cli name in their synopsis every option of every command,
# as the program's own help lists them:
#   man_synopsis_test.sh KORVALIS_CLI PAGE...
set -euo pipefail

cli=$1
shift
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
home=$(mktemp -d /tmp/korvalis-man.XXXXXX)
trap 'rm -rf "$home"' EXIT
help() { HOME=$home XDG_CONFIG_HOME=$home/.config "$cli" "$@" --help; }

# The commands: the lines of the overview's "Команды:" that begin with a name.
commands=$(help | sed -n '/^Команды:/,/^$/p' | awk '/^  [a-z]/ { print $1 }')
[ -n "$commands" ] || fail "the help lists no commands"

for page in "$@"; do
  name=$(basename "$page")
  synopsis=$(sed -n '/^\.SH \(SYNOPSIS\|ОБЗОР\)$/,/^\.SH /p' "$page")
  [ -n "$synopsis" ] || { fail "$name has no synopsis"; continue; }
  for command in $commands; do
    # From ".B korvalis\-cli COMMAND" to the line break after it.
    block=$(awk -v head=".B korvalis\\\\-cli $command" '$0 == head { on = 1; next } on && /^\.br/ { exit } on { print }' <<<"$synopsis")
    [ -n "$block" ] || { fail "$name: no synopsis line for $command"; continue; }
    # Each command on a line of its own: a missing break runs the next one into it.
    if grep -q '^\.B korvalis\\-cli ' <<<"$block"; then fail "$name: no line break after the synopsis of $command"; fi
    # The option column of the command's own help; --help stands on a line of its own.
    options=$(help "$command" | sed -n '/^Параметры:/,$p' | grep -E '^  -' | grep -oE -- '--[a-z][a-z-]*' | sort -u | grep -vx -- '--help' || true)
    for option in $options; do
      grep -qF -- "${option//-/\\-}" <<<"$block" || fail "$name: the synopsis of $command lacks $option"
    done
  done
  for line in '.B \-\-help' '.B korvalis\-cli \-\-version'; do
    grep -qxF -- "$line" <<<"$synopsis" || fail "$name: the synopsis lacks '$line'"
  done
done

if [ "$failures" -ne 0 ]; then
  echo "man synopsis: $failures check(s) failed" >&2
  exit 1
fi
echo "man synopsis: every option of every command named in $# page(s)"
