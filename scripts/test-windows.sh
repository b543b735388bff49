#!/usr/bin/env bash
# The Windows configuration: cross-compiles with mingw-w64 into build-win/ and
# runs its tests under wine (cmake/wine-run.sh: a private prefix in
# build-win/wine-prefix, made once, headless). Prints the time each step took.
set -euo pipefail
cd "$(dirname "$0")/.."
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
start=$(date +%s)
cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DNIMBO_BUILD_BENCHMARKS=OFF "${launcher[@]}" > build-win-configure.log 2>&1 \
  || { cat build-win-configure.log; exit 1; }
cmake --build build-win -j2
built=$(date +%s)
status=0
ctest --test-dir build-win -j2 --output-on-failure --timeout 600 || status=$?
# The prefix's wineserver lingers for a few seconds after the last program.
WINEPREFIX="$PWD/build-win/wine-prefix" wineserver -k >/dev/null 2>&1 || true
done_at=$(date +%s)
echo "Windows build: $((built - start)) s; tests under wine: $((done_at - built)) s"
[[ $status -eq 0 ]] || bash scripts/failed-tests.sh build-win
exit $status
