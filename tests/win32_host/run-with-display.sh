#!/bin/bash
# Runs a Windows test program under wine on a private virtual display.
#
#   run-with-display.sh <wine runner> program.exe [arguments...]
#
# The runner is the build's wine wrapper (cmake/wine-run.sh); it is given
# --x11 so it keeps the display. Xvfb picks a free display number itself.
set -euo pipefail
runner=$1
shift
# A prefix of the test's own (NIMBO_WINEPREFIX): wine's desktop process is
# started by a prefix's first program, and one started by a headless test has
# no display for the windows of this one. Its wine server ends with the test.
status=0
xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$runner" --x11 "$@" || status=$?
if [[ -n "${NIMBO_WINEPREFIX:-}" ]]; then
  WINEPREFIX=$NIMBO_WINEPREFIX wineserver -k >/dev/null 2>&1 || true
fi
exit $status
