#!/usr/bin/env bash
# Builds Gleaner twice (plain, and with AddressSanitizer + UndefinedBehaviorSanitizer)
# and runs the whole test suite in both builds; then builds the product as a
# user would (Release, -O3) with g++ and with clang, warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

for variant in release sanitize; do
  dir=build/$variant
  flags=()
  [ "$variant" = sanitize ] && flags=(-DGLEANER_SANITIZE=ON)
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGLEANER_WERROR=ON "${flags[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== tests: $variant build"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$dir" --output-on-failure -j "$jobs"
done

# A user's or packager's build: Release with each compiler, no tests, so a
# warning that only -O3 shows cannot hide.
for cxx in g++ clang++; do
  if ! command -v "$cxx" >/dev/null 2>&1; then
    echo "== release build with $cxx skipped: not installed"
    if [ "${CI:-}" = true ]; then exit 1; fi
    continue
  fi
  echo "== release build: $cxx"
  CXX=$cxx cmake -S . -B "build/release-$cxx" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DGLEANER_WERROR=ON >/dev/null
  cmake --build "build/release-$cxx" -j "$jobs" >"build/release-$cxx.log" 2>&1 || { cat "build/release-$cxx.log"; exit 1; }
done

# The fuzz targets, briefly, on their seeds and regression inputs (clang's libFuzzer).
if command -v clang++ >/dev/null 2>&1; then
  echo "== fuzz smoke runs"
  CC=clang CXX=clang++ cmake -S . -B build/fuzz -DGLEANER_FUZZ=ON -DBUILD_TESTING=OFF -DGLEANER_WERROR=ON >/dev/null
  cmake --build build/fuzz -j "$jobs"
  ctest --test-dir build/fuzz/fuzz --output-on-failure -j "$jobs"
else
  echo "== fuzz smoke runs skipped: clang++ is not installed"
  if [ "${CI:-}" = true ]; then exit 1; fi
fi
