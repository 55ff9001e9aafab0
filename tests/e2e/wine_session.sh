# Sourced by the Wine end-to-end scripts: a fresh Wine prefix under zh_TW.UTF-8 (code
# page 950) on an Xvfb display of its own, both stopped at exit, and the helpers the
# cases share.

# take_build_dirs OUT_NAME ARG...: the script's arguments WINDOWS_BUILD_DIR
# LINUX_BUILD_DIR [OUT_DIR] as win_build, linux_build and out (by default
# WINDOWS_BUILD_DIR/OUT_NAME); an empty OUT_NAME: the script takes no OUT_DIR. Without
# both build folders, exits with 2 and the usage.
take_build_dirs() {
  local out_name=$1
  shift
  if [ $# -lt 2 ]; then
    echo "usage: $0 WINDOWS_BUILD_DIR LINUX_BUILD_DIR${out_name:+ [OUT_DIR]}" >&2
    exit 2
  fi
  win_build=$(realpath "$1")
  linux_build=$(realpath "$2")
  if [ -n "$out_name" ]; then out=$(realpath -m "${3:-$win_build/$out_name}"); fi
}

# need_files FILE...: exits with 2 when one is missing.
need_files() {
  local needed
  for needed in "$@"; do
    if [ ! -f "$needed" ]; then
      echo "missing $needed" >&2
      exit 2
    fi
  done
}
# need_tools TOOL...: exits with 2 when one is not on the PATH.
need_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || {
      echo "missing tool $tool" >&2
      exit 2
    }
  done
}

# start_session OUT: makes OUT and a work folder (removed at exit) with a fresh prefix.
start_session() {
  mkdir -p "$1"
  work=$(mktemp -d "${TMPDIR:-/tmp}/pakupdate-wine.XXXXXX")
  xvfb_pid=""
  export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='
  # Code page 950 for the ANSI calls, as on the target systems.
  export LANG=zh_TW.UTF-8 LC_ALL=zh_TW.UTF-8
  trap cleanup EXIT
  trap 'exit 1' INT TERM
}

cleanup() {
  wineserver -k >/dev/null 2>&1
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  rm -rf "$work"
}


failures=0
pass() { echo "ok   $1"; }
fail() {
  echo "FAIL $1"
  failures=$((failures + 1))
}
check() {
  local name=$1
  shift
  if "$@" >/dev/null 2>&1; then pass "$name"; else fail "$name"; fi
}
snapshot() { (cd "$1" && find . -type f -print0 | sort -z | xargs -0 -r sha256sum && find . -type d | sort); }

# A display nobody uses: no lock file and no socket.
start_display() {
  local n
  for n in $(seq 91 199); do
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then
      Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
      xvfb_pid=$!
      for _ in $(seq 50); do
        [ -e "/tmp/.X11-unix/X$n" ] && break
        sleep 0.1
      done
      if [ -e "/tmp/.X11-unix/X$n" ] && kill -0 "$xvfb_pid" 2>/dev/null; then
        export DISPLAY=":$n"
        return 0
      fi
      kill "$xvfb_pid" 2>/dev/null
      xvfb_pid=""
    fi
  done
  echo "no free X display" >&2
  return 1
}

# Waits up to 30 s for a visible window whose name matches; prints its id.
wait_window() {
  local id
  for _ in $(seq 300); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1)
    if [ -n "$id" ]; then
      echo "$id"
      return 0
    fi
    sleep 0.1
  done
  return 1
}
# Waits up to LIMIT (default 60) seconds for a process to end.
wait_exit() {
  for _ in $(seq $((${2:-60} * 10))); do
    kill -0 "$1" 2>/dev/null || {
      wait "$1" 2>/dev/null
      return 0
    }
    sleep 0.1
  done
  return 1
}
wait_file() {  # wait_file PATH: waits up to 30 s for a helper program's signal file
  for _ in $(seq 300); do
    [ -e "$1" ] && return 0
    sleep 0.1
  done
  return 1
}
# expect_exit PID CASE CODE: the updater's dialog run PID ends with exit code CODE;
# one that does not end within 60 s fails the case and is killed.
expect_exit() {
  local code
  if wait_exit "$1"; then
    wait "$1" 2>/dev/null
    code=$?
    check "$2: the dialog's run ends with exit code $3 (got $code)" test "$code" = "$3"
  else
    fail "$2: updater ends"
    kill "$1" 2>/dev/null
  fi
}
# expect_up_to_date CASE FOLDER LOG: the script's run_silent LOG on the install FOLDER,
# which is the new release already, ends with exit code 0, logs "already up to date"
# in C:\LOG and writes nothing. Leaves the snapshot of FOLDER in before.
expect_up_to_date() {
  local code
  before=$(snapshot "$2")
  run_silent "$3"
  code=$?
  check "$1: /S ends with exit code 0 (got $code)" test "$code" = 0
  check "$1: the log says already up to date" \
    grep -q 'already up to date; nothing written' "$WINEPREFIX/drive_c/$3"
  check "$1: nothing written" test "$before" = "$(snapshot "$2")"
}
press() {  # press WINDOW KEY
  xdotool windowactivate --sync "$1" >/dev/null 2>&1 || true
  xdotool key --window "$1" "$2" 2>/dev/null
}
