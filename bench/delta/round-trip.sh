#!/usr/bin/env bash
# The real pairs as a round trip through the installer: `pak diff OLD NEW` makes the package,
# `pak bundle` attaches it to the installer stub, the installer runs unattended on a copy of
# OLD, and `pak compare` checks that the copy is now NEW. Prints the package's size.
#
# Usage: bench/delta/round-trip.sh FOLDERS PAK STUB [WORK]
#   FOLDERS  made by install-folders.sh (holds OLD and NEW)
#   PAK      the pak to make the package with (extra `pak diff` options in $PAK_DIFF_OPTIONS)
#   STUB     the installer without a package (build/debug/app/updater)
#   WORK     where the package, the installer and the copy go (default: a temporary folder,
#            removed at the end)
# Exits 0 when the copy ends equal to NEW, 1 when not, 2 when a step could not run.
set -uo pipefail

if [ $# -lt 3 ] || [ $# -gt 4 ]; then
  echo "usage: round-trip.sh FOLDERS PAK STUB [WORK]" >&2
  exit 2
fi
folders=$1 pak=$2 stub=$3
[ -d "$folders/OLD" ] && [ -d "$folders/NEW" ] || {
  echo "round-trip: $folders has no OLD and NEW (install-folders.sh CORPUS_DIR $folders)" >&2
  exit 2
}
if [ $# -eq 4 ]; then
  work=$4
  mkdir -p "$work" || exit 2
  [ -z "$(ls -A "$work")" ] || {
    echo "round-trip: $work is not empty" >&2
    exit 2
  }
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/round-trip.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi

# step NAME CMD...: runs one step under /usr/bin/time, says its time and peak memory.
step() {
  local name=$1
  shift
  if ! /usr/bin/time -f '%e %M' -o "$work/time" "$@" >"$work/$name.out" 2>&1; then
    echo "round-trip: $name failed:" >&2
    tail -5 "$work/$name.out" >&2
    return 1
  fi
  awk -v name="$name" '{ printf "round-trip: %-8s %7.1f s %8.1f MiB\n", name, $1, $2 / 1024 }' "$work/time"
}

# shellcheck disable=SC2086 # the options are words
step diff "$pak" diff ${PAK_DIFF_OPTIONS:-} "$folders/OLD" "$folders/NEW" "$work/package" || exit 2
step bundle "$pak" bundle "$stub" "$work/package" "$work/installer" || exit 2
cp -a "$folders/OLD" "$work/game" || exit 2
step install "$work/installer" --silent --log "$work/install.log" --dir "$work/game" || {
  tail -5 "$work/install.log" >&2 2>/dev/null
  exit 1
}
echo "round-trip: package $(du -cb "$work/package"/* | tail -1 | cut -f1) bytes" \
  "($(cd "$work/package" && ls | tr '\n' ' '))"
if "$pak" compare "$work/game" "$folders/NEW" >"$work/compare.out" 2>&1; then
  echo "round-trip: the installed copy equals NEW"
else
  echo "round-trip: the installed copy differs from NEW:" >&2
  head -20 "$work/compare.out" >&2
  exit 1
fi
