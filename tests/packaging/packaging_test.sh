#!/usr/bin/env bash
# Installs the build into a scratch folder and packages it, the way a user or a package
# manager gets it, and checks what lands there:
#   packaging_test.sh SOURCE_DIR BUILD_DIR VERSION TEMPLATE_FILE WITH_CLI WITH_UNITS MODULES_DIR
# WITH_CLI and WITH_UNITS (1 or 0) say whether korvalis-cli and the systemd units are built;
# MODULES_DIR is where the program's modules install, under the prefix (lib/korvalis).
set -euo pipefail

source_dir=$(realpath "$1")
build_dir=$(realpath "$2")
version=$3
template=$4
with_cli=$5
with_units=$6
modules_dir=$7

app_id=ru.dorstan.Korvalis
sizes=(16 24 32 48 64 128 256)
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
step() { echo "== $*"; }

work=$(mktemp -d /tmp/korvalis-packaging.XXXXXX)
program_pid=
program=
cleanup() {
  if [ -n "$program_pid" ]; then kill -KILL "$program_pid" $program 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Every file the program installs, under the prefix /usr.
expected=(
  usr/bin/korvalis
  "usr/$modules_dir/libkorvalis_charts.so"
  "usr/$modules_dir/libkorvalis_keyring.so"
  "usr/$modules_dir/libkorvalis_notify.so"
  "usr/share/applications/$app_id.desktop"
  usr/share/doc/korvalis/changelog.gz
  usr/share/doc/korvalis/copyright
  usr/share/doc/korvalis/guide.ru.md
  usr/share/man/man1/korvalis.1.gz
  usr/share/man/ru/man1/korvalis.1.gz
  "usr/share/metainfo/$app_id.metainfo.xml"
)
for size in "${sizes[@]}"; do
  expected+=("usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png")
done
if [ "$with_cli" = 1 ]; then
  expected+=(usr/bin/korvalis-cli usr/share/man/man1/korvalis-cli.1.gz usr/share/man/ru/man1/korvalis-cli.1.gz)
fi
if [ "$with_units" = 1 ]; then
  expected+=(usr/lib/systemd/user/korvalis-collect.service usr/lib/systemd/user/korvalis-collect.timer
             usr/lib/systemd/user/korvalis-retry.service usr/lib/systemd/user/korvalis-retry.timer)
fi
printf '%s\n' "${expected[@]}" | LC_ALL=C sort >"$work/expected"

# ---------------------------------------------------------------- cmake --install
step "install into a DESTDIR"
dest=$work/dest
DESTDIR=$dest cmake --install "$build_dir" --prefix /usr >"$work/install.log"
(cd "$dest" && find . \( -type f -o -type l \) -printf '%P\n' | LC_ALL=C sort) >"$work/installed"
diff -u "$work/expected" "$work/installed" || fail "the install holds other files than expected (- expected, + installed)"

step "desktop entry, icons, metainfo, manual pages"
desktop=$dest/usr/share/applications/$app_id.desktop
# Its hints count too: an entry with two main categories shows twice in the menu.
validation=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate refuses $app_id.desktop"
[ -z "$validation" ] || fail "desktop-file-validate has remarks on $app_id.desktop: $validation"
icon=$(sed -n 's/^Icon=//p' "$desktop")
[ "$icon" = "$app_id" ] || fail "Icon=$icon does not name the installed icon $app_id"
for size in "${sizes[@]}"; do
  png=$dest/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png
  file -b "$png" | grep -q "PNG image data, $size x $size," || fail "$png is not a $size x $size PNG: $(file -b "$png")"
done
metainfo=$dest/usr/share/metainfo/$app_id.metainfo.xml
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli refuses the metainfo"
appstreamcli validate-tree --no-net "$dest/usr" || fail "appstreamcli refuses the installed tree"
grep -q "<release version=\"$version\"" "$metainfo" || fail "the metainfo's release is not $version"
grep -q "<screenshot" "$metainfo" || fail "the metainfo has no screenshot"
for page in "$dest"/usr/share/man/man1/*.1.gz "$dest"/usr/share/man/ru/man1/*.1.gz; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$(basename "$page") has formatting warnings: $warnings"
  # sed reads the page to its end: head would close the pipe early, and zcat's SIGPIPE then
  # fails the pipeline under pipefail now and then.
  first_line=$(zcat "$page" | sed -n 1p)
  [[ $first_line == *"\"Korvalis $version\""* ]] || fail "$(basename "$page") does not carry version $version"
  lexgrog "$page" >/dev/null || fail "${page#"$dest"/} has no name line that man-db reads"
done

# ---------------------------------------------------------------- the installed programs
step "libraries loaded on first use are not linked"
# Qt Charts, QtKeychain, libpsl, libcurl and libxlsxwriter come with their first use (the
# modules in $modules_dir, dlopen), not with the start.
for program in "$dest/usr/bin/korvalis" "$dest/usr/bin/korvalis-cli"; do
  [ -f "$program" ] || continue
  linked=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  for lazy in libQt6Charts libqt6keychain libpsl libcurl libxlsxwriter; do
    if grep -q "^$lazy\." <<<"$linked"; then fail "$(basename "$program") links $lazy"; fi
  done
done

if [ "$with_cli" = 1 ]; then
  step "installed korvalis-cli --version"
  cli_version=$(cd / && HOME=$work/cli-home "$dest/usr/bin/korvalis-cli" --version) || fail "korvalis-cli --version failed"
  grep -qw -- "$version" <<<"$cli_version" || fail "korvalis-cli --version says '$cli_version', not $version"

  step "installed korvalis-cli loads its keyring module from its prefix"
  mkdir -p "$work/cli-home"
  (cd / && env -i PATH=/usr/bin:/bin HOME="$work/cli-home" XDG_CONFIG_HOME="$work/cli-home/.config" LD_DEBUG=files \
    "$dest/usr/bin/korvalis-cli" sources >/dev/null 2>"$work/cli-libs") || fail "korvalis-cli sources failed"
  grep -q "file=$dest/usr/bin/../$modules_dir/libkorvalis_keyring.so .*dynamically loaded" "$work/cli-libs" \
    || fail "korvalis-cli sources did not load libkorvalis_keyring.so from $dest/usr/$modules_dir"
fi

step "installed korvalis starts from its prefix"
home=$work/home
mkdir -p "$home" "$work/runtime"
chmod 700 "$work/runtime"
# Started from /, in a home of its own, watched for every file it touches where the
# machine lets strace trace (some CI containers forbid ptrace: then the tree check is skipped).
tracer=(strace -f -qq -e trace=%file -o "$work/files")
if ! strace -qq -o /dev/null true >/dev/null 2>&1; then
  echo "note: strace cannot trace here; the check for files read from the source or build tree is skipped"
  tracer=()
fi
(
  cd /
  exec env -i PATH=/usr/bin:/bin HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$work/runtime" \
    QT_QPA_PLATFORM=offscreen LANG=C.UTF-8 \
    "${tracer[@]}" "$dest/usr/bin/korvalis"
) >"$work/stdout" 2>"$work/stderr" &
program_pid=$!
data=$home/Documents/korvalis.dat
for _ in $(seq 100); do
  [ -s "$data" ] && break
  kill -0 "$program_pid" 2>/dev/null || break
  sleep 0.1
done
sleep 1
if kill -0 "$program_pid" 2>/dev/null; then
  # The program is strace's child; strace ends with it.
  program=$(cat /proc/"$program_pid"/task/*/children 2>/dev/null || true)
  if [ -n "$program" ]; then kill -TERM $program 2>/dev/null || true; fi
  for _ in $(seq 50); do
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.1
  done
else
  fail "the installed korvalis ended by itself"
fi
kill -KILL "$program_pid" $program 2>/dev/null || true
wait "$program_pid" 2>/dev/null || true
program_pid=
if [ -s "$data" ]; then
  # Placed from the built-in template: its salt (the first 16 bytes) is the template's. The
  # rest may differ, since a window closed by SIGTERM folds its journal into the file.
  cmp -s -n 16 "$data" "$template" || fail "the data file is not the built-in template"
else
  fail "the installed korvalis placed no data file in Documents"
fi
if grep -q . "$work/stderr"; then
  fail "the installed korvalis wrote to stderr:"
  cat "$work/stderr" >&2
fi
if [ ${#tracer[@]} -gt 0 ] && ! grep -q "$dest/usr/bin/korvalis" "$work/files"; then
  fail "strace saw nothing of the program's own start; the file list cannot be trusted"
fi
# Pictures and the template are built in: nothing may come from the source or build tree.
if [ ${#tracer[@]} -gt 0 ] && grep -F -e "\"$source_dir/" -e "\"$build_dir/" "$work/files" >"$work/tree-files"; then
  fail "the installed korvalis touched the source or build tree:"
  head -20 "$work/tree-files" >&2
fi

# ---------------------------------------------------------------- the package
step "cpack -G DEB"
(cd "$build_dir" && cpack -G DEB -B "$work/package" >"$work/cpack.log") || {
  cat "$work/cpack.log" >&2
  fail "cpack failed"
}
deb=$work/package/korvalis_${version}_$(dpkg --print-architecture).deb
if [ ! -f "$deb" ]; then
  fail "no $(basename "$deb"); cpack made: $(ls "$work/package")"
else
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's version is not $version"
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "Depends: $depends"
  # The libraries' package names carry their ABI number, which is not ours to pin.
  for needed in xdg-utils qt6-translations-l10n libqt6widgets libqt6charts libqt6keychain libsqlcipher libcurl \
    libxlsxwriter libpsl libc6; do
    grep -qE "(^|, )$needed[0-9a-z.-]*( |,|$)" <<<"$depends" || fail "Depends lacks $needed"
  done
  dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | LC_ALL=C sort >"$work/packaged"
  diff -u "$work/expected" "$work/packaged" || fail "the package holds other files than expected (- expected, + packaged)"

  step "lintian"
  # Errors fail the check (and make lintian's status non-zero); warnings are listed only.
  lintian_status=0
  lintian --tag-display-limit 0 --fail-on error "$deb" >"$work/lintian" 2>&1 || lintian_status=$?
  cat "$work/lintian"
  if [ "$lintian_status" -ne 0 ] || grep -q '^E:' "$work/lintian"; then fail "lintian reports errors"; fi
fi

if [ "$failures" -ne 0 ]; then
  echo "packaging: $failures check(s) failed" >&2
  exit 1
fi
echo "packaging: all checks passed"
