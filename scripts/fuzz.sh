#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and UBSan) and
# fuzzes each for a number of seconds, several targets at a time.
#
#   scripts/fuzz.sh 60                 every target for 60 seconds
#   scripts/fuzz.sh 300 run message    only these targets
#   scripts/fuzz.sh --make-seeds       rewrites fuzz/corpus/ from the fixture encoders
#   scripts/fuzz.sh --smoke            the short ctest runs of every target
#
# Each target starts from fuzz/corpus/<target> and fuzz/regressions/<target>;
# what it finds is kept in the build tree (build/fuzz/work/<target>/corpus)
# for the next run. A crash, a failed check or an input that takes over 10
# seconds is reported with its input, which belongs in
# fuzz/regressions/<target>/ once the fault is fixed. The exit code is 1 when
# any target found something.
#
# Environment: GLEANER_FUZZ_BUILD (build directory, default build/fuzz),
# GLEANER_FUZZ_JOBS (targets at a time, default the number of CPUs).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${GLEANER_FUZZ_BUILD:-build/fuzz}
jobs=${GLEANER_FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}

usage() {
  sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
}

[ $# -ge 1 ] || usage
CC=${CC:-clang} CXX=${CXX:-clang++} cmake -S . -B "$build" -DGLEANER_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null

case "$1" in
  --make-seeds)
    rm -rf fuzz/corpus
    exec "$build/fuzz/fuzz_make_seeds" fuzz/corpus
    ;;
  --smoke)
    exec ctest --test-dir "$build/fuzz" --output-on-failure -j "$jobs"
    ;;
esac

seconds=$1
shift
[[ "$seconds" =~ ^[0-9]+$ ]] || usage
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in fuzz/*.cpp; do
    name=$(basename "$source" .cpp)
    [ "$name" = make_seeds ] || targets+=("$name")
  done
fi

# Runs one target; its log ends up in work/<target>/log.
fuzz_one() {
  local target=$1 work=$build/work/$1
  mkdir -p "$work/corpus" "$work/artifacts"
  local inputs=("$work/corpus" "fuzz/corpus/$target")
  [ -d "fuzz/regressions/$target" ] && inputs+=("fuzz/regressions/$target")
  "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 -dict=fuzz/parts.dict \
    -artifact_prefix="$work/artifacts/" "${inputs[@]}" >"$work/log" 2>&1
}

running=0
for target in "${targets[@]}"; do
  [ -x "$build/fuzz/fuzz_$target" ] || { echo "no fuzz target $target" >&2; exit 2; }
  rm -f "$build/work/$target/artifacts/"* 2>/dev/null || true
  fuzz_one "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait || true

failed=0
printf '%-14s %12s %8s  %s\n' target executions corpus result
for target in "${targets[@]}"; do
  work=$build/work/$target
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)
  units=$(find "$work/corpus" -type f | wc -l)
  crash=$(find "$work/artifacts" -type f | head -1)
  if [ -n "$crash" ]; then
    failed=1
    printf '%-14s %12s %8s  %s\n' "$target" "${runs:-?}" "$units" "FOUND: $crash (log: $work/log)"
  else
    printf '%-14s %12s %8s  %s\n' "$target" "${runs:-?}" "$units" ok
  fi
done
exit "$failed"
