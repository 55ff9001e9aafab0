#!/usr/bin/env bash
# Round trip of pak diff through the bundled POSIX installer:
#
#   diff_roundtrip.sh STUB PAK SEEDS
#
# For SEEDS generated pairs of install trees and one of real Debian files: pak diff
# OLD NEW makes a package, pak bundle attaches it to the installer STUB, and the
# installer, driven through its terminal front end, applies it to a copy of OLD. The
# copy must then equal NEW (tests/e2e/diff_trees.py compare), also after applying
# the same installer a second time. The same with the guarded package (PATCH.pak: the
# guard and deltas) when the installer knows it: the copy must equal NEW, a second run
# finds it already new, and a copy of another release is refused (exit 6) with nothing
# written. Prints one line per check; exits 1 on a failure.
set -u
stub=$(realpath "$1")
pak=$(realpath "$2")
seeds=$3
trees="$(dirname "$(realpath "$0")")/diff_trees.py"
work=$(mktemp -d "${TMPDIR:-/tmp}/pakupdate-diff.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

# The installer reads PATCH.pak when it names it.
guarded=0
grep -aq 'PATCH\.pak' "$stub" && guarded=1

round_trip() {  # round_trip NAME PAIR_DIR [GUARD_OPTION]
  local name=$1 pair=$2 guard=${3:---no-guard}
  local copy=$pair/copy
  rm -rf "$copy" "$pair/package" "$pair/updater"
  cp -r "$pair/old" "$copy"
  if ! "$pak" diff "$guard" "$pair/old" "$pair/new" "$pair/package" --dir "$copy" >"$pair/diff.out" 2>&1; then
    echo "FAIL $name: pak diff"; cat "$pair/diff.out"; failures=$((failures + 1)); return
  fi
  "$pak" bundle "$stub" "$pair/package" "$pair/updater" >/dev/null 2>&1 || { echo "FAIL $name: bundle"; failures=$((failures + 1)); return; }
  for run in once twice; do
    (cd "$pair" && printf 'ok\n' | ./updater >"$pair/run-$run.out" 2>&1)
    if ! grep -q 'Update finished.' "$pair/run-$run.out" &&
      ! { [ "$guard" != --no-guard ] && [ $run = twice ] && grep -q 'already up to date' "$pair/run-$run.out"; }; then
      echo "FAIL $name: installer run ($run)"; cat "$pair/run-$run.out"; failures=$((failures + 1)); return
    fi
    if python3 "$trees" compare "$copy" "$pair/new" "$pak" >"$pair/compare.out"; then
      echo "ok   $name: applied $run, the copy equals NEW"
    else
      echo "FAIL $name: applied $run"; head -20 "$pair/compare.out"; failures=$((failures + 1)); return
    fi
  done
}

# The guarded package refuses a copy of another release: here NEW with one loose
# file's first byte flipped, which is neither its old nor its new content (with
# --guard all, also when the package leaves that file alone).
refused_elsewhere() {  # refused_elsewhere NAME PAIR_DIR
  local name=$1 pair=$2
  local other=$pair/other victim
  rm -rf "$other" "$pair/package" "$pair/updater"
  cp -r "$pair/new" "$other"
  victim=$(python3 - "$other" <<'PY'
import os, sys
other = sys.argv[1]
for root, dirs, files in os.walk(other):
    dirs.sort()
    for f in sorted(files):
        path = os.path.join(root, f)
        if not f.lower().endswith('.pak') and os.path.getsize(path) > 0:
            damaged = bytearray(open(path, 'rb').read())
            damaged[0] ^= 0xFF
            open(path, 'wb').write(damaged)
            print(os.path.relpath(path, other)); sys.exit(0)
PY
)
  [ -n "$victim" ] || { echo "FAIL $name: no file to damage"; failures=$((failures + 1)); return; }
  cp -r "$other" "$pair/other-before"
  "$pak" diff --guard all "$pair/old" "$pair/new" "$pair/package" --dir "$other" --from-name 1.0 --to-name 1.1 >/dev/null 2>&1 &&
    "$pak" bundle "$stub" "$pair/package" "$pair/updater" >/dev/null 2>&1 || { echo "FAIL $name: package"; failures=$((failures + 1)); return; }
  local code=0
  (cd "$pair" && printf 'ok\n' | ./updater >"$pair/run-other.out" 2>&1) || code=$?
  if [ "$code" -eq 6 ] && grep -q 'this patch is for release 1.0' "$pair/run-other.out" &&
    diff -r "$pair/other-before" "$other" >/dev/null; then
    echo "ok   $name: another release refused, nothing written"
  else
    echo "FAIL $name: another release (exit $code)"; head -5 "$pair/run-other.out"; failures=$((failures + 1))
  fi
  rm -rf "$pair/other-before" "$other"
}

for seed in $(seq 1 "$seeds"); do
  mkdir -p "$work/$seed"
  python3 "$trees" generate "$seed" "$work/$seed" "$pak" || { echo "FAIL seed $seed: generate"; failures=$((failures + 1)); continue; }
  round_trip "seed $seed" "$work/$seed"
  if [ $guarded -eq 1 ]; then
    round_trip "seed $seed, guarded" "$work/$seed" --guard=changes
    refused_elsewhere "seed $seed, guarded" "$work/$seed"
  fi
done
[ $guarded -eq 1 ] || echo "skip guarded packages: the installer does not read PATCH.pak" 
mkdir -p "$work/debian"
if python3 "$trees" debian "$work/debian" "$pak"; then
  round_trip "debian files" "$work/debian"
else
  echo "FAIL debian files: generate"; failures=$((failures + 1))
fi

# Two equal trees: an empty package that changes nothing.
mkdir -p "$work/equal"
python3 "$trees" generate 1 "$work/equal" "$pak"
rm -rf "$work/equal/new" && cp -r "$work/equal/old" "$work/equal/new"
round_trip "equal trees" "$work/equal"
grep -q 'no differences' "$work/equal/diff.out" && echo "ok   equal trees: said so" || { echo "FAIL equal trees: not said"; failures=$((failures + 1)); }

echo "$failures failed"
[ "$failures" -eq 0 ]
