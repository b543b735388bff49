#!/usr/bin/env bash
# Prints, after a failed ctest run, just the failure lines of the failed
# tests: gtest's "Failure" blocks and Python's failures first, then the
# names of the failed cases, last. They end up at the tail of a long log,
# where a reader (or a CI page that shows only its head and tail) sees them.
# Usage: scripts/failed-tests.sh BUILD_DIR
set -uo pipefail
log="$1/Testing/Temporary/LastTest.log"
[[ -f "$log" ]] || exit 0
echo "==== failures in $1 ===="
awk '
  /: Failure$/ || /^(AssertionError|FAIL:|ERROR:)/ { left = 8 }
  left > 0 && shown < 60 { print; left--; shown++ }
' "$log"
grep -E '^\[  FAILED  \] [A-Za-z]' "$log" | grep -v ' listed below' | sort -u | head -20
