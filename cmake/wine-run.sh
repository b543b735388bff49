#!/bin/bash
# Runs a Windows program of the cross build under wine, headless and quiet.
#
#   wine-run.sh [--x11] program.exe [arguments...]
#
# The wine prefix is $NIMBO_WINEPREFIX when set (a test run may make its own),
# otherwise one private prefix per build folder: <build>/wine-prefix, where the
# build folder is the nearest parent of the program holding CMakeCache.txt.
# The prefix is made once (under a lock, as CTest starts tests side by side)
# and reused; nothing in ~/.wine is touched.
#
# Without --x11 the program sees no display at all (wine's null driver), so a
# stray window can never appear on a developer's desktop or block CI; tests
# that need a window run under xvfb-run and pass --x11 to keep its DISPLAY.
set -euo pipefail

keep_display=0
if [[ "${1:-}" == "--x11" ]]; then
  keep_display=1
  shift
fi
if [[ $# -lt 1 ]]; then
  echo "usage: wine-run.sh [--x11] program.exe [arguments...]" >&2
  exit 2
fi

program=$1
shift

find_build_dir() {
  local dir
  dir=$(cd "$(dirname "$1")" && pwd)
  while [[ "$dir" != "/" ]]; do
    if [[ -f "$dir/CMakeCache.txt" ]]; then
      echo "$dir"
      return 0
    fi
    dir=$(dirname "$dir")
  done
  return 1
}

if [[ -n "${NIMBO_WINEPREFIX:-}" ]]; then
  prefix=$NIMBO_WINEPREFIX
elif build_dir=$(find_build_dir "$program"); then
  prefix=$build_dir/wine-prefix
else
  echo "wine-run.sh: no NIMBO_WINEPREFIX and no build folder above $program" >&2
  exit 2
fi

export WINEPREFIX=$prefix
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko installer prompts while the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml=${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"
if [[ $keep_display -eq 0 ]]; then
  unset DISPLAY WAYLAND_DISPLAY
fi

wine_bin=$(command -v wine64 || command -v wine || true)
if [[ -z "$wine_bin" ]]; then
  echo "wine-run.sh: wine is not installed" >&2
  exit 2
fi

mkdir -p "$(dirname "$prefix")"
(
  flock 9
  if [[ ! -f "$prefix/.nimbo-ready" ]]; then
    rm -rf "$prefix"
    mkdir -p "$prefix"
    # wineboot returns before the prefix is written out; wineserver -w waits.
    "$wine_bin" wineboot --init >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    touch "$prefix/.nimbo-ready"
  fi
) 9>"$prefix.lock"

# Wine's own processes (wineserver, services.exe, ...) outlive the program
# and inherit its output: on CTest's pipes they would hold a finished test open
# for good, and CTest's time-out could not end it. So the program writes to
# files, copied out once it has ended, and a program that hangs is ended here.
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
status=0
timeout --kill-after=15 "${NIMBO_WINE_TIMEOUT:-540}" "$wine_bin" "$program" "$@" >"$out" 2>"$err" </dev/null || status=$?
cat "$out"
cat "$err" >&2
if [[ $status -eq 124 || $status -eq 137 ]]; then
  echo "wine-run.sh: $program did not end within ${NIMBO_WINE_TIMEOUT:-540} s" >&2
fi
# A crash starts wine's debugger, and a crash in a thread while the process
# ends can leave the status at 0 even after failed tests: a crash always fails.
if [[ $status -eq 0 ]] && grep -q "^wine: Unhandled" "$err"; then
  echo "wine-run.sh: $program crashed (the debugger's report is above)" >&2
  status=1
fi
exit $status
