#!/usr/bin/env bash
# Installs what is missing, builds, starts the bundled reference service and
# the launcher against it. Stops the service when the launcher ends.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# Its own build folder: build/ is the test command's (sanitizers on), and the
# two must not reconfigure each other's options back and forth.
cmake -S . -B build-run -G Ninja > build-run-configure.log 2>&1 || { cat build-run-configure.log; exit 1; }
cmake --build build-run -j2

port=${NIMBO_REFERENCE_PORT:-18080}
base="http://127.0.0.1:${port}"
service_pid=""
if ! (exec 3<>"/dev/tcp/127.0.0.1/${port}") 2>/dev/null; then
  build-run/bin/nimbo-reference-service --port "${port}" &
  service_pid=$!
  trap '[[ -n "$service_pid" ]] && kill "$service_pid" 2>/dev/null || true' EXIT
  for _ in $(seq 50); do
    (exec 3<>"/dev/tcp/127.0.0.1/${port}") 2>/dev/null && break
    sleep 0.1
  done
fi
echo "reference service: ${base}"

export NIMBO_AD_SERVER_HOME="${NIMBO_AD_SERVER_HOME:-$base}"
export NIMBO_PORTAL_HOME="${NIMBO_PORTAL_HOME:-$base}"
export NIMBO_IP_LOOKUP_URL="${NIMBO_IP_LOOKUP_URL:-$base/json}"
# Should the run's build carry the sanitizers, Qt WebEngine's own code trips
# checks that are not ours.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:new_delete_type_mismatch=0:alloc_dealloc_mismatch=0}"

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  # No screen: run in a virtual display, save the window once the first view
  # has loaded, print where the picture is, and end.
  mkdir -p artifacts
  export NIMBO_SCREENSHOT="${NIMBO_SCREENSHOT:-$PWD/artifacts/run-screenshot.png}"
  export NIMBO_EXIT_AFTER_SCREENSHOT=1
  echo "no display: starting a virtual one; the screenshot goes to ${NIMBO_SCREENSHOT}"
  xvfb-run -a -s "-screen 0 1600x1000x24" build-run/bin/nimbo "$@"
else
  build-run/bin/nimbo "$@"
fi
