#!/bin/bash
# Runs a test program (with its emulator) beside a private PulseAudio daemon
# holding two null sinks, "NimboA" and "NimboB" (the default), so that wine's
# audio driver offers them as render endpoints. Nothing of the user's own
# sound server is touched: the daemon has its own runtime folder and socket.
#
#   with_pulse.sh program [arguments...]
set -uo pipefail

runtime=$(mktemp -d "${TMPDIR:-/tmp}/nimbo-pulse-XXXXXX")
export XDG_RUNTIME_DIR=$runtime PULSE_RUNTIME_PATH=$runtime/pulse HOME=$runtime/home
mkdir -p "$HOME"
pulseaudio -n --daemonize=yes --exit-idle-time=-1 --use-pid-file=yes \
  -L "module-native-protocol-unix socket=$runtime/native" \
  -L "module-null-sink sink_name=nimbo_a sink_properties=device.description=NimboA" \
  -L "module-null-sink sink_name=nimbo_b sink_properties=device.description=NimboB" >/dev/null 2>&1
export PULSE_SERVER=unix:$runtime/native
cleanup() {
  pulseaudio --kill >/dev/null 2>&1
  rm -rf "$runtime"
}
trap cleanup EXIT
for _ in $(seq 50); do
  pactl info >/dev/null 2>&1 && break
  sleep 0.1
done
pactl set-default-sink nimbo_b >/dev/null 2>&1
"$@"
