#!/usr/bin/env bash
# Builds Gleaner and the benchmark, then times gleaner against the two floors
# (the contract floor, the fast index record by record; the read-ahead floor,
# in blocks as gleaner reads it) on synthetic EzyCom installations and prints
# the results as Markdown (also written to build/bench/results.md).
#
#   scripts/bench.sh                  every workload, 5 runs each (fewer for slow ones)
#   scripts/bench.sh --runs 3         any option of gleaner-bench is passed on
#   scripts/bench.sh --syscalls       only the system-call counts, on workloads at a hundredth,
#                                     with the calls per fast-index record and per pick
#   scripts/bench.sh --watch          only the cost of --watch (bench/watch.sh): an idle watcher,
#                                     and a pass over 1,000,000 records beside a one-shot run
#   scripts/bench.sh --targets        only the targets of the numbering (a backlog in the output
#                                     directory), the system calls (needs strace), a simulated
#                                     share, a big register and the start of a static build
#                                     (built in BUILD_DIR-static), against the honest floor; add
#                                     --before PATH to run an earlier build of gleaner beside it
#
# BUILD_DIR (default build/bench) and BENCH_WORK (default a new directory in
# ${TMPDIR:-/tmp}) can be set. The installations take about 300 MB there and
# are removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
build=${BUILD_DIR:-build/bench}

# RelWithDebInfo, as the tests build, so the figures are of the tested code.
# Build output goes to standard error, so standard output is the report alone.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target gleaner gleaner-floor gleaner-bench gleaner-share >&2

work=${BENCH_WORK:-$(mktemp -d "${TMPDIR:-/tmp}/gleaner-bench.XXXXXX")}
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
free_kib=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
if [ "${free_kib:-0}" -lt 1048576 ]; then
  echo "bench: less than 1 GiB free in $work" >&2
  exit 1
fi

if [ "${1:-}" = --watch ]; then
  cmake --build "$build" -j "$jobs" --target gleaner-sample >&2
  bench/watch.sh "$build" "$work" | tee "$build/watch-results.md"
  exit 0
fi

args=()
if [ "${1:-}" = --targets ]; then
  shift
  # The static build beside it, for the start-up of a run every minute.
  cmake -S . -B "$build-static" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DGLEANER_STATIC=ON >/dev/null
  cmake --build "$build-static" -j "$jobs" --target gleaner >&2
  args=(--targets --runs 3 --share "$build/libgleaner-share.so" --static "$build-static/gleaner")
  strace=$(command -v strace || true)
  [ -n "$strace" ] && args+=(--strace "$strace")
elif [ "${1:-}" = --syscalls ]; then
  shift
  strace=$(command -v strace || true)
  if [ -z "$strace" ]; then
    echo "bench: --syscalls needs strace (apt-get install strace)" >&2
    exit 1
  fi
  args=(--scale 100 --runs 1 --budget 0 --no-terminal --no-lookups --strace "$strace")
fi

"$build/gleaner-bench" --gleaner "$build/gleaner" --floor "$build/gleaner-floor" --work "$work" \
  "${args[@]}" "$@" | tee "$build/results.md"
