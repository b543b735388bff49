#!/usr/bin/env bash
# Installs what is missing, builds, starts the bundled reference service and
# the launcher against it. Stops the service when the launcher ends.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja > build-configure.log 2>&1 || { cat build-configure.log; exit 1; }
cmake --build build -j2

port=${NIMBO_REFERENCE_PORT:-18080}
base="http://127.0.0.1:${port}"
service_pid=""
if ! (exec 3<>"/dev/tcp/127.0.0.1/${port}") 2>/dev/null; then
  build/bin/nimbo-reference-service --port "${port}" &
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
build/bin/nimbo "$@"
