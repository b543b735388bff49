#!/bin/bash
# The effect's processing rate on Windows (APOProcess of MivexEqualizer.dll,
# under wine, so wine's overhead is included) side by side with the same core
# on Linux, in one run: 10 ms stereo 48 kHz buffers, walk preset.
#
#   bash bench/eqengine_win/apo_bench.sh [LINUX_BUILD] [WINDOWS_BUILD]
#
# Defaults: build-rel and build-win. Each figure is the best of three runs.
set -euo pipefail
cd "$(dirname "$0")/../.."
linux_build=${1:-build-rel}
windows_build=${2:-build-win}
linux_bench=$linux_build/bin/nimbo-apo-bench
windows_bench=$windows_build/bin/nimbo-apo-bench.exe
for file in "$linux_bench" "$windows_bench"; do
  if [[ ! -x "$file" && ! -f "$file" ]]; then
    echo "apo_bench.sh: $file is missing; build nimbo-apo-bench in both build folders first" >&2
    exit 2
  fi
done

best() {  # prints the best "N x real time" line of three runs
  local best_line="" best_rate=0 line rate
  for _ in 1 2 3; do
    line=$("$@" | grep "x real time")
    rate=$(sed -E 's/.*: ([0-9.]+) x real time.*/\1/' <<<"$line")
    if awk -v a="$rate" -v b="$best_rate" 'BEGIN { exit !(a > b) }'; then
      best_rate=$rate
      best_line=$line
    fi
  done
  echo "$best_line"
}

linux_line=$(best "$linux_bench")
windows_line=$(best bash cmake/wine-run.sh "$windows_bench")
echo "$linux_line"
echo "$windows_line (includes wine)"
linux_rate=$(sed -E 's/.*: ([0-9.]+) x real time.*/\1/' <<<"$linux_line")
windows_rate=$(sed -E 's/.*: ([0-9.]+) x real time.*/\1/' <<<"$windows_line")
awk -v l="$linux_rate" -v w="$windows_rate" 'BEGIN { printf "Windows / Linux: %.2f\n", w / l }'
