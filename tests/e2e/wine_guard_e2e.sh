#!/usr/bin/env bash
# End-to-end test of a package with a guard (PATCH.pak) under Wine on a private X
# server.
#
#   wine_guard_e2e.sh WINDOWS_BUILD_DIR LINUX_BUILD_DIR [OUT_DIR]
#
# Needs, from the Windows build: tools/updater-stub.exe; from the Linux build:
# tools/pak and tests/e2e/guarded_package. OUT_DIR (default
# WINDOWS_BUILD_DIR/e2e-wine-guard) receives the screenshot and logs. Cases:
#   refused  the dialog's run on an install of another release shows the message box
#            ("this patch is for release 1.0" and the file), ends with exit code 6 and
#            writes nothing; /S does the same with a log line
#   applied  /S on the release the patch is for gives the new release (a.bin made by
#            its delta), exit code 0
#   current  /S again: "already up to date", exit code 0, nothing written
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/wine_session.sh
. "$here/wine_session.sh"
take_build_dirs "e2e-wine-guard" "$@"

stub_exe=$win_build/tools/updater-stub.exe
pak=$linux_build/tools/pak
make_package=$linux_build/tests/e2e/guarded_package
need_files "$stub_exe" "$pak" "$make_package"
need_tools wine wineboot wineserver Xvfb xdotool import

start_session "$out"
start_display || exit 1
wineboot -i >"$work/wineboot.log" 2>&1
game=$WINEPREFIX/drive_c/PakGuard
"$make_package" "$work/releases" >"$out/guarded_package.log" 2>&1
"$pak" bundle "$stub_exe" "$work/releases/package" "$work/updater.exe" >"$out/bundle.log" 2>&1
need_files "$work/updater.exe"
lay_out() {  # lay_out RELEASE
  rm -rf "$game"
  cp -r "$work/releases/$1" "$game"
}
run_silent() {  # run_silent LOG: the exit code of an unattended run
  (cd "$work" && wine "$work/updater.exe" /S "/LOG=C:\\$1" >>"$out/wine-updater.log" 2>&1)
}

# --- refused -----------------------------------------------------------------------
lay_out other
before=$(snapshot "$game")
(cd "$work" && exec wine "$work/updater.exe" >>"$out/wine-updater.log" 2>&1) &
updater_pid=$!
if dialog=$(wait_window '^Updata$'); then
  sleep 0.5
  press "$dialog" Return
  if box=$(wait_window 'PakGuard'); then
    pass "refused: message box captioned with the folder ($(xdotool getwindowname "$box"))"
    sleep 0.5
    import -window root "$out/refused.png" 2>/dev/null && pass "refused: screenshot $out/refused.png" ||
      fail "refused: screenshot"
    press "$box" Return
  else
    fail "refused: message box shown"
  fi
  expect_exit "$updater_pid" refused 6
else
  fail "refused: dialog shown"
fi
check "refused: nothing written" test "$before" = "$(snapshot "$game")"
run_silent refused.log
code=$?
check "refused: /S ends with exit code 6 (got $code)" test "$code" = 6
check "refused: the log names the release and the file" \
  grep -q 'this patch is for release 1.0; these files are not of it: a.bin' "$WINEPREFIX/drive_c/refused.log"
check "refused: nothing written by /S" test "$before" = "$(snapshot "$game")"

# --- applied -----------------------------------------------------------------------
lay_out old
run_silent applied.log
code=$?
check "applied: exit code 0 (got $code)" test "$code" = 0
check "applied: the install is the new release" diff -r "$work/releases/new" "$game"

# --- current -----------------------------------------------------------------------
expect_up_to_date current "$game" current.log
cp "$WINEPREFIX"/drive_c/*.log "$out/" 2>/dev/null

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
