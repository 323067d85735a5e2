#!/bin/sh
# No two files of the program need each other: a file (header and source together) that
# includes another is never included back by it. Prints each such pair and fails.
set -eu
root=$1
cd "$root"
edges=$(mktemp)
trap 'rm -f "$edges"' EXIT
for dir in base shell app dialogs history collect db export cli notices; do
  [ -d "$dir" ] || continue
  find "$dir" -name '*.h' -o -name '*.cpp' | while read -r f; do
    from=${f%.*}
    sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$f" | while read -r inc; do
      to=${inc%.*}
      if [ "$to" != "$from" ] && { [ -f "$inc" ] || [ -f "$to.cpp" ]; }; then
        echo "$from $to"
      fi
    done
  done
done | sort -u >"$edges"
if [ ! -s "$edges" ]; then
  echo "no includes found under $root: wrong folder?" >&2
  exit 2
fi
pairs=$(awk '{ e[$1 " " $2] = 1 } END { for (k in e) { split(k, p, " "); if (p[1] < p[2] && ((p[2] " " p[1]) in e)) print p[1] " <-> " p[2] } }' "$edges")
if [ -n "$pairs" ]; then
  echo "files that include each other:" >&2
  echo "$pairs" >&2
  exit 1
fi
