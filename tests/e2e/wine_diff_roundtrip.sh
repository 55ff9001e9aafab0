#!/usr/bin/env bash
# Round trip of pak diff through the Windows installer under Wine:
#
#   wine_diff_roundtrip.sh WINDOWS_BUILD_DIR LINUX_BUILD_DIR
#
# Needs, from the Windows build: tests/e2e/diff-pair/{old,new,package}, a generated
# pair of install trees and the package the host's pak diff made of them, and
# tests/e2e/diff_updater.exe carrying that package; from the Linux build: tools/pak.
# First checks that the package holds what the round trip is to prove: Big5 names with
# a 0x5C trail byte, merges, and removed loose files, folders, packs and pack entries.
# Then the installer, its dialog confirmed with Return, applies the package to a copy
# of OLD that the game's INI (PakDiff.ini in the Windows directory) names; the copy
# must equal NEW (tests/e2e/diff_trees.py compare), also after a second run.
# The guarded package of the same pair (diff-pair/guarded, in
# tests/e2e/diff_guarded_updater.exe): the dialog's run on a copy of OLD gives NEW
# exactly (the changes made by deltas); /S again ends "already up to date", and it and
# the dialog's run again write nothing; OLD with one changed file altered, and another
# generated release, are refused with exit code 6 and nothing written. Last,
# tools/pak.exe of the Windows build makes the guarded package again from the same
# pair with the same options: it must equal the Linux pak's byte for byte.
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/wine_session.sh
. "$here/wine_session.sh"
take_build_dirs "" "$@"
trees=$here/diff_trees.py
pair=$win_build/tests/e2e/diff-pair
updater_exe=$win_build/tests/e2e/diff_updater.exe
guarded_exe=$win_build/tests/e2e/diff_guarded_updater.exe
pak_exe=$win_build/tools/pak.exe
pak=$linux_build/tools/pak
need_files "$updater_exe" "$guarded_exe" "$pak_exe" "$pak" "$pair/package/UPDATA.INI" "$pair/guarded/UPDATA.INI"
need_tools wine wineboot wineserver Xvfb xdotool python3

# --- what the package holds ------------------------------------------------------
ini=$pair/package/UPDATA.INI
check "package: a pack merged" grep -q '^\[pack0\]' "$ini"
check "package: loose files removed" bash -c "grep '^file=' '$ini' | grep -qv '^file=gone\.pak'"
check "package: folders removed" grep -q '^dir=' "$ini"
check "package: a game pack removed" grep -q '^file=gone\.pak' "$ini"
check "package: pack entries removed" grep -q '^entry=' "$ini"
check "package: notes" test -s "$pair/package/NOTE.TXT"
# 許 B3 5C, 功 A5 5C, 蓋 BB 5C: names whose second byte is a backslash.
trail_5c_names() {
  LC_ALL=C "$pak" list "$pair/package/DLL.pak" | iconv -f UTF-8 -t CP950 |
    LC_ALL=C grep -aqF -e $'\xb3\\' -e $'\xa5\\' -e $'\xbb\\'
}
check "package: payload names with a 0x5C trail byte" trail_5c_names
patch_entries=$(LC_ALL=C "$pak" list "$pair/guarded/PATCH.pak" 2>&1)
patch_holds() { grep -q "$1" <<<"$patch_entries"; }
check "guarded package: PATCH.pak holds the guard" patch_holds ' guard$'
check "guarded package: PATCH.pak holds deltas" patch_holds ' delta'

# --- applying it -----------------------------------------------------------------
start_session "${TMPDIR:-/tmp}/pakupdate-wine-diff-out"
start_display || exit 1
wineboot -i >"$work/wineboot.log" 2>&1
windir=$WINEPREFIX/drive_c/windows
game=$WINEPREFIX/drive_c/PakDiff
printf '[inst_path]\r\npath=C:\\PakDiff\r\n' >"$windir/PakDiff.ini"
cp -r "$pair/old" "$game"

for run in once twice; do
  (cd "$work" && exec wine "$updater_exe" >>"$work/updater.log" 2>&1) &
  updater_pid=$!
  if dialog=$(wait_window '^Updata$'); then
    sleep 0.5
    press "$dialog" Return
    if wait_exit "$updater_pid"; then
      pass "applied $run: updater ends"
    else
      fail "applied $run: updater ends"
      kill "$updater_pid" 2>/dev/null
      break
    fi
  else
    fail "applied $run: dialog shown"
    kill "$updater_pid" 2>/dev/null
    break
  fi
  if python3 "$trees" compare "$game" "$pair/new" "$pak" >"$work/compare.out"; then
    pass "applied $run: the copy equals NEW"
  else
    fail "applied $run: the copy differs from NEW"
    head -20 "$work/compare.out"
  fi
done

# --- the guarded package ---------------------------------------------------------
run_silent() {  # run_silent LOG: the exit code of an unattended run of the guarded updater
  (cd "$work" && wine "$guarded_exe" /S "/LOG=C:\\$1" >>"$work/updater.log" 2>&1)
}
run_dialog() {  # run_dialog CASE: the dialog's run of the guarded updater, confirmed with Return, ends with 0
  (cd "$work" && exec wine "$guarded_exe" >>"$work/updater.log" 2>&1) &
  local updater_pid=$! dialog
  if ! dialog=$(wait_window '^Updata$'); then
    fail "$1: dialog shown"
    kill "$updater_pid" 2>/dev/null
    return
  fi
  sleep 0.5
  press "$dialog" Return
  expect_exit "$updater_pid" "$1" 0
}
rm -rf "$game"
cp -r "$pair/old" "$game"
run_dialog guarded
if python3 "$trees" compare "$game" "$pair/new" "$pak" >"$work/compare.out"; then
  pass "guarded: the copy equals NEW"
else
  fail "guarded: the copy differs from NEW"
  head -20 "$work/compare.out"
fi
expect_up_to_date "guarded again" "$game" current.log
# The dialog on a current install: shown as always; confirmed, the run ends at once.
run_dialog "guarded again, dialog"
check "guarded again, dialog: nothing written" test "$before" = "$(snapshot "$game")"

# Installs the patch is not for: OLD with one file the patch changes altered, and the
# OLD of another generated pair.
changed_file=$(cd "$pair/old" && find . -type f ! -iname '*.pak' -size +0 | sort | while read -r f; do
  if [ -f "$pair/new/$f" ] && ! cmp -s "$f" "$pair/new/$f"; then
    echo "$f"
    break
  fi
done)
python3 "$trees" generate 5 "$work/other" "$pak" >"$work/other.log" 2>&1
for case in altered other; do
  rm -rf "$game"
  if [ "$case" = altered ]; then
    cp -r "$pair/old" "$game"
    if [ -z "$changed_file" ]; then
      fail "refused $case: OLD has a loose file that NEW changes"
      continue
    fi
    printf x >>"$game/$changed_file"
  else
    cp -r "$work/other/old" "$game"
  fi
  before=$(snapshot "$game")
  run_silent "refused-$case.log"
  code=$?
  check "refused $case: /S ends with exit code 6 (got $code)" test "$code" = 6
  check "refused $case: the log names the release" \
    grep -q 'this patch is for release 1.0' "$WINEPREFIX/drive_c/refused-$case.log"
  check "refused $case: nothing written" test "$before" = "$(snapshot "$game")"
done

# --- pak.exe makes the same package ----------------------------------------------
wine_out=$work/pak-exe-package
(cd "$pair" && wine "$pak_exe" diff old new "$(winepath -w "$wine_out")" --win-ini PakDiff.ini \
  --notes "$(winepath -w "$here/wine_diff_notes.txt")" --from-name 1.0 --to-name 1.1 \
  >"$work/pak-exe.log" 2>&1)
code=$?
check "pak.exe diff: exit code 0 (got $code)" test "$code" = 0
same_package() {  # same_package LINUX_DIR WINDOWS_DIR: the same file names, each file byte for byte
  local status=0 file name
  for file in "$1"/*; do
    name=${file##*/}
    if [ ! -f "$2/$name" ]; then
      echo "  $name: only in the Linux pak's package"
      status=1
    elif ! cmp "$file" "$2/$name" >/dev/null; then
      echo "  $name differs: $(cmp "$file" "$2/$name" 2>&1)"
      status=1
    fi
  done
  for file in "$2"/*; do
    name=${file##*/}
    [ -f "$1/$name" ] || { echo "  $name: only in pak.exe's package"; status=1; }
  done
  return $status
}
if same_package "$pair/guarded" "$wine_out"; then
  pass "pak.exe diff: the package equals the Linux pak's byte for byte ($(find "$wine_out" -type f | wc -l) files)"
else
  fail "pak.exe diff: the package differs from the Linux pak's"
  head -5 "$work/pak-exe.log"
fi

echo "$failures failed"
[ "$failures" -eq 0 ]
