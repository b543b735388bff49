#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test (unit, integration against
# local servers, short fuzz smoke runs registered as tests); then builds the
# Windows configuration (mingw-w64, build-win/) and runs its tests under wine.
# NIMBO_SKIP_WINDOWS=1 leaves the Windows part out.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# The two builds take about 8 GB and each wine test run a prefix of 0.7 GB in
# the temp folder: say so plainly before a full disk shows up as odd failures.
for where in . "${TMPDIR:-/tmp}"; do
  free_kb=$(df -Pk "$where" | awk 'NR==2 {print $4}')
  if [[ -n "$free_kb" && "$free_kb" -lt $((12 * 1024 * 1024)) ]]; then
    echo "warning: only $((free_kb / 1024)) MiB free at $where; the builds and tests need about 12 GiB" >&2
  fi
done
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B build -G Ninja -DNIMBO_SANITIZE=ON "${launcher[@]}" > build-configure.log 2>&1 || { cat build-configure.log; exit 1; }
cmake --build build -j2
ctest --test-dir build -j2 --output-on-failure --timeout 600 \
  || { status=$?; bash scripts/failed-tests.sh build; exit $status; }

if [[ "${NIMBO_SKIP_WINDOWS:-0}" != 1 ]]; then
  bash scripts/test-windows.sh
fi
