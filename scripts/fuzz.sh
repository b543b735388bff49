#!/usr/bin/env bash
# Builds every libFuzzer target (fuzz_* under fuzz/*/) in the clang fuzz
# configuration and runs each for a bounded time.
#
#   scripts/fuzz.sh              60 s per target
#   scripts/fuzz.sh --smoke      ~10 s per target (the CTest test fuzz_smoke)
#   scripts/fuzz.sh --seconds N  N s per target
#   scripts/fuzz.sh [options] fuzz_json ...   only the named targets
#
# Build folder: $NIMBO_FUZZ_BUILD_DIR, default <repo>/build-fuzz. Each target
# runs on a working corpus in <build>/corpus/<target>, seeded from the
# committed corpus fuzz/<name>/corpus of target fuzz_<name> when there is one;
# crash inputs land in <build>/artifacts/<target>/. A crash found this way
# belongs in a unit test as well.
# Exit status: 0 all clean, 1 a target failed or crashed, 77 no clang.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
build="${NIMBO_FUZZ_BUILD_DIR:-$repo/build-fuzz}"
seconds=60
targets=()

while [[ $# -gt 0 ]]; do
  case "$1" in
    --smoke) seconds=10 ;;
    --seconds)
      [[ $# -ge 2 && "$2" =~ ^[0-9]+$ ]] || { echo "fuzz.sh: --seconds needs a whole number" >&2; exit 2; }
      seconds="$2"
      shift ;;
    -h|--help) sed -n '2,17p' "$0"; exit 0 ;;
    fuzz_*) targets+=("$1") ;;
    *) echo "fuzz.sh: unknown argument: $1" >&2; exit 2 ;;
  esac
  shift
done

if ! command -v clang >/dev/null || ! command -v clang++ >/dev/null; then
  echo "fuzz.sh: clang is not installed; the fuzz targets need it (scripts/install-deps.sh)" >&2
  exit 77
fi

mkdir -p "$build"
# One build and one set of runs per build folder at a time.
exec 9>"$build/.fuzz.lock"
flock 9

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
# A folder configured with another compiler cannot build libFuzzer targets:
# start it afresh.
if [[ -f "$build/CMakeCache.txt" ]] && ! grep -qE '^CMAKE_CXX_COMPILER:[A-Z]+=.*clang\+\+' "$build/CMakeCache.txt"; then
  echo "fuzz.sh: $build was configured without clang; configuring it again"
  rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  configure() {
    CC=clang CXX=clang++ cmake -S "$repo" -B "$build" "${generator[@]}" -DNIMBO_FUZZ=ON \
      -DNIMBO_BUILD_TESTS="$1" -DNIMBO_BUILD_BENCHMARKS=OFF >"$build/configure.log" 2>&1
  }
  if ! configure OFF; then
    # The fuzz targets do not need the tests; but when some test folder does
    # not configure with tests off, configuring them (not building them) still
    # gives the fuzz targets.
    cp "$build/configure.log" "$build/configure-tests-off.log"
    echo "fuzz.sh: configuring with tests off failed (see $build/configure-tests-off.log); trying with tests on" >&2
    rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
    configure ON || { cat "$build/configure.log" >&2; exit 1; }
  fi
else
  cmake "$build" >"$build/configure.log" 2>&1 || { cat "$build/configure.log" >&2; exit 1; }
fi

if [[ ${#targets[@]} -eq 0 ]]; then
  mapfile -t targets < <(cmake --build "$build" --target help 2>/dev/null \
    | sed -nE 's/^(\.\.\. )?(fuzz_[A-Za-z0-9_]+)(:.*)?$/\2/p' | sort -u)
fi
if [[ ${#targets[@]} -eq 0 ]]; then
  echo "fuzz.sh: no fuzz_* targets found" >&2
  exit 1
fi

echo "fuzz.sh: building ${targets[*]}"
cmake --build "$build" -j2 --target "${targets[@]}" >"$build/build.log" 2>&1 \
  || { tail -50 "$build/build.log" >&2; exit 1; }

failed=()
for target in "${targets[@]}"; do
  binary="$build/bin/$target"
  corpus="$build/corpus/$target"
  artifacts="$build/artifacts/$target"
  seeds="$repo/fuzz/${target#fuzz_}/corpus"
  mkdir -p "$corpus" "$artifacts"
  dirs=("$corpus")
  [[ -d "$seeds" ]] && dirs+=("$seeds")
  dict=()
  for d in "$repo/fuzz/${target#fuzz_}"/*.dict; do
    [[ -f "$d" ]] && dict=("-dict=$d")
  done
  echo "fuzz.sh: $target for ${seconds} s"
  log="$build/$target.log"
  # New inputs go to the first folder (the working corpus), never to the
  # committed seeds.
  if "$binary" "${dirs[@]}" "${dict[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="$artifacts/" -print_final_stats=1 >"$log" 2>&1; then
    grep -E '^(stat::number_of_executed_units|#[0-9]+ +DONE)' "$log" | tail -1 || true
  else
    echo "fuzz.sh: $target FAILED; log: $log, inputs: $artifacts" >&2
    tail -40 "$log" >&2
    failed+=("$target")
  fi
done

if [[ ${#failed[@]} -gt 0 ]]; then
  echo "fuzz.sh: failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz.sh: all ${#targets[@]} targets clean"
