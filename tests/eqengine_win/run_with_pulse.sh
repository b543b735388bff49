#!/bin/bash
# Runs a Windows test program under wine with a private PulseAudio daemon that
# has two null sinks (wine's audio driver makes one render device of each)
# and a private wine prefix; ends both afterwards.
#
#   run_with_pulse.sh WINE_RUN PROGRAM [arguments...]
set -euo pipefail
wine_run=$1
shift
work=$(mktemp -d /tmp/nimbo-soundboost-wine.XXXXXX)
export XDG_RUNTIME_DIR=$work/run
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
export NIMBO_WINEPREFIX=$work/prefix
cleanup() {
  WINEPREFIX=$NIMBO_WINEPREFIX wineserver -k >/dev/null 2>&1 || true
  if [[ -f $XDG_RUNTIME_DIR/pulse/pid ]]; then
    kill "$(cat "$XDG_RUNTIME_DIR/pulse/pid")" >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
pulseaudio -n --daemonize=yes --exit-idle-time=-1 --use-pid-file=yes --disallow-exit \
  -L module-native-protocol-unix \
  -L "module-null-sink sink_name=nimbo_sink_a" \
  -L "module-null-sink sink_name=nimbo_sink_b" \
  --log-target=file:"$work/pulse.log"
for _ in $(seq 1 50); do
  pactl info >/dev/null 2>&1 && break
  sleep 0.1
done
# A fresh prefix reports Windows 7 to this program; the launcher's users run
# Windows 10 or 11, whose path (effect modes, the engine's own unregistration
# at close) is the one to test.
bash "$wine_run" winecfg /v win10 >/dev/null 2>&1
bash "$wine_run" "$@"
