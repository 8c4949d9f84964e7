#!/usr/bin/env bash
# Builds Gleaner, generates a sample EzyCom installation in a new folder under
# $TMPDIR, runs Gleaner on it for two of its names, runs it again to show the
# duplicate register at work, and prints the exported messages. The sample
# stays, so that the command lines printed at the end work there.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
build=build/release

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs" --target gleaner gleaner-sample gleaner-msgview >/dev/null
bin=$(cd "$build" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/gleaner-demo-XXXXXX")
base="$work/bbs"
# What the sample says about itself now; how to run on it, at the end.
"$bin/gleaner-sample" "$base" --seed 7 --boards 12 --messages 60 --share 0.25 >"$work/sample.txt"
sed '/^Run:/,$d' "$work/sample.txt"

export LC_ALL=${LC_ALL:-C.UTF-8}
export EZY='E:\EZY' GLEANER_DRIVE_E="$base"
cd "$base"

pause() {
  # On a terminal each run's screen stays a moment before the next one clears it.
  if [ -t 1 ]; then sleep "${DEMO_PAUSE:-3}"; fi
}

echo
echo "== first run: gleaner OUT 1-1536 Sysop Anke_Dürr"
pause
set +e
"$bin/gleaner" "$base/OUT" '1-1536' Sysop 'Anke_Dürr'
first=$?
echo "exit code $first"
pause
echo
echo "== second run: the same messages are now duplicates (DUPE), nothing new is written"
pause
"$bin/gleaner" "$base/OUT" '1-1536' Sysop 'Anke_Dürr'
second=$?
set -e
echo "exit code $second"
echo
echo "== the exported messages ($(ls "$base/OUT" | wc -l) files in OUT)"
"$bin/gleaner-msgview" "$base/OUT"
echo
echo "== the sample stays in $work (rm -rf it when done); to try more there:"
sed -n '/^Run:/,$p' "$work/sample.txt"
[ "$first" -eq 0 ] && [ "$second" -eq 0 ]
