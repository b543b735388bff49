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
exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$runner" --x11 "$@"
