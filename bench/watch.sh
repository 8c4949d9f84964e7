#!/usr/bin/env bash
# The cost of a run that stays (--watch), on a base of 1,000,000 fast-index
# records: what an idle watcher uses between changes (with change notices,
# and polling), and what one pass that finds one new message costs beside a
# one-shot run that does the same (the read-ahead scan plus one export).
# Prints Markdown. Called by scripts/bench.sh --watch, with the build
# directory (holding gleaner and gleaner-sample) and a work directory.
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(cd "$2" && pwd)
idle_seconds=${WATCH_IDLE_SECONDS:-5}
rounds=${WATCH_ROUNDS:-5}

base="$work/watch-base"
rm -rf "$base"
"$build/gleaner-sample" "$base" --seed 3 --boards 40 --messages 400 --noise 1000000 --fast-large >/dev/null
export LC_ALL=C.UTF-8 EZY='E:\EZY' GLEANER_DRIVE_E="$base"
cd "$base"
out="$base/OUT"
reg="$base/EZY/GLEANER.DUP"
fast="$base/EZY/MSGBASE/MSGFAST.BBS"
records=$(( $(stat -c %s "$fast") / 8 ))
gleaner=("$build/gleaner" "$out" 1-1536 Sysop)

# Microseconds a process has run on a processor so far (the scheduler's
# count, finer than the clock ticks of /proc/PID/stat).
cpu_us() { awk '{ printf "%d", $1 / 1000 }' "/proc/$1/schedstat"; }
ms() { date +%s%3N; }
# The register less its last entry: that message is new again, its stored
# message goes too, so the next run exports exactly one.
forget_last() {
  local size
  size=$(stat -c %s "$reg")
  truncate -s $((size - 4)) "$reg"
  rm -f "$out/$(ls "$out" | sort -n | tail -1)"
}
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

"${gleaner[@]}" >/dev/null  # everything exported once

# One-shot runs that each find one new message.
oneshot_wall=() oneshot_cpu=()
for _ in $(seq "$rounds"); do
  forget_last
  sync
  t0=$(ms)
  TIMEFORMAT='%3U %3S'
  cpu=$( { time "${gleaner[@]}" >/dev/null; } 2>&1 | awk '{ printf "%.1f", ($1 + $2) * 1000 }')
  oneshot_wall+=($(( $(ms) - t0 )))
  oneshot_cpu+=("$cpu")
done

# A watcher: each pass is started by a touch of the fast index after one
# message was made new again; timed to its summary line in the log.
log="$work/watch.log"
"$build/gleaner" --watch=10 "$out" 1-1536 Sysop >"$log" 2>&1 &
pid=$!
trap 'kill -TERM $pid 2>/dev/null || true; wait $pid 2>/dev/null || true' EXIT
summaries() { grep -c '; exit code 0' "$log" || true; }
until [ "$(summaries)" -ge 1 ]; do sleep 0.05; done
pass_wall=() pass_cpu=()
for i in $(seq "$rounds"); do
  forget_last
  sync
  sleep 0.3
  c0=$(cpu_us $pid)
  t0=$(ms)
  touch "$fast"
  until [ "$(summaries)" -ge $((i + 1)) ]; do sleep 0.005; done
  pass_wall+=($(( $(ms) - t0 )))
  pass_cpu+=("$(awk -v a="$c0" -v b="$(cpu_us $pid)" 'BEGIN { printf "%.1f", (b - a) / 1000 }')")
done
grep -q "exported 1," "$log" || { echo "watch bench: a pass did not export one message" >&2; exit 1; }

# Idle with change notices.
sleep 0.5
c0=$(cpu_us $pid)
sleep "$idle_seconds"
idle_notice=$(awk -v a="$c0" -v b="$(cpu_us $pid)" 'BEGIN { printf "%.3f", (b - a) / 1000 }')
kill -TERM $pid
wait $pid || true

# Idle polling every second: CPU and the system calls strace counts.
GLEANER_WATCH_POLL=1 "$build/gleaner" --watch=1 "$out" 1-1536 Sysop >"$log" 2>&1 &
pid=$!
until [ "$(summaries)" -ge 1 ]; do sleep 0.05; done
sleep 0.5
c0=$(cpu_us $pid)
sleep "$idle_seconds"
idle_poll=$(awk -v a="$c0" -v b="$(cpu_us $pid)" 'BEGIN { printf "%.3f", (b - a) / 1000 }')
calls="(strace not installed)"
if command -v strace >/dev/null; then
  calls=$(timeout -s INT "$idle_seconds" strace -c -p $pid 2>&1 >/dev/null |
          awk '$NF ~ /^(newfstatat|stat|statx|fstatat64|ppoll)$/ { printf "%s%s %s", sep, $NF, $4; sep = ", " }' || true)
fi
kill -TERM $pid
wait $pid || true
trap - EXIT

# At many old picks (WATCH_PICKS, default 50,000, all registered): one new
# message comes in as EzyCom adds one (its header appended to the board's
# header file, then its fast-index record), and is found by a one-shot run,
# then by a watcher's pass, which scans only the record added since.
picks=${WATCH_PICKS:-50000}
pbase="$work/watch-picks"
rm -rf "$pbase"
"$build/gleaner-sample" "$pbase" --seed 4 --boards 100 --messages "$picks" --share 1 --received 0 \
  --registered-picks "$picks" >/dev/null
export GLEANER_DRIVE_E="$pbase"
cd "$pbase"
pout="$pbase/OUT"
pfast="$pbase/EZY/MSGBASE/MSGFAST.BBS"
picker=("$build/gleaner" "$pout" 1-1536 Sysop "Anke_Dürr")
added=0
# A copy of the last indexed message with other reply-link bytes (so another
# checksum), as the next message of its board, then its index record.
new_message() {
  local k0 k1 k2 k3 b0 b1 m0 m1 b m hf count
  read -r k0 k1 k2 k3 b0 b1 m0 m1 <<<"$(tail -c 8 "$pfast" | od -An -tu1)"
  b=$((b0 + 256 * b1)); m=$((m0 + 256 * m1))
  hf="$pbase/EZY/MSGBASE/AREA$(( (b - 1) / 100 + 1 ))/MH$(printf %05d "$b").BBS"
  count=$(( $(stat -c %s "$hf") / 186 + 1 ))
  added=$((added + 1))
  { printf "$(printf '\\x%02x\\x%02x\\xA5\\x5A' $((added & 255)) $((added >> 8 & 255)))"
    dd if="$hf" bs=186 skip=$((m - 1)) count=1 2>/dev/null | tail -c 182; } >>"$hf"
  printf "$(printf '\\x%02x' "$k0" "$k1" "$k2" "$k3" "$b0" "$b1" $((count & 255)) $((count >> 8)))" >>"$pfast"
}
many_oneshot_cpu=()
for _ in $(seq "$rounds"); do
  new_message
  TIMEFORMAT='%3U %3S'
  many_oneshot_cpu+=("$( { time "${picker[@]}" >"$work/picks-oneshot.log" 2>&1; } 2>&1 |
                         awk '{ printf "%.1f", ($1 + $2) * 1000 }')")
  grep -q "exported 1," "$work/picks-oneshot.log" || { echo "watch bench: a one-shot run did not export one message" >&2; exit 1; }
done
plog="$work/watch-picks.log"
"${picker[0]}" --watch=10 "${picker[@]:1}" >"$plog" 2>&1 &
pid=$!
trap 'kill -TERM $pid 2>/dev/null || true; wait $pid 2>/dev/null || true' EXIT
psummaries() { grep -c '; exit code 0' "$plog" || true; }
until [ "$(psummaries)" -ge 1 ]; do sleep 0.05; done
many_pass_cpu=()
for i in $(seq "$rounds"); do
  sleep 0.3
  c0=$(cpu_us $pid)
  new_message
  until [ "$(psummaries)" -ge $((i + 1)) ]; do sleep 0.005; done
  many_pass_cpu+=("$(awk -v a="$c0" -v b="$(cpu_us $pid)" 'BEGIN { printf "%.1f", (b - a) / 1000 }')")
done
[ "$(grep -c 'picks 1, exported 1,' "$plog")" -ge "$rounds" ] ||
  { echo "watch bench: a pass did not scan only the new record" >&2; exit 1; }
sleep 0.5
c0=$(cpu_us $pid)
sleep "$idle_seconds"
many_idle=$(awk -v a="$c0" -v b="$(cpu_us $pid)" 'BEGIN { printf "%.3f", (b - a) / 1000 }')
kill -TERM $pid
wait $pid || true
trap - EXIT

printf '\n## A run that stays (--watch)\n\n'
printf 'Fast index of %d records; %d rounds each, medians.\n\n' "$records" "$rounds"
printf '| | wall ms | CPU ms |\n|---|---:|---:|\n'
printf '| one-shot run, one new message (start-up, read-ahead scan, one export) | %s | %s |\n' \
  "$(printf '%s\n' "${oneshot_wall[@]}" | median)" "$(printf '%s\n' "${oneshot_cpu[@]}" | median)"
printf '| watcher pass, one new message (wall: from the touch until the log shows its summary line) | %s | %s |\n' \
  "$(printf '%s\n' "${pass_wall[@]}" | median)" "$(printf '%s\n' "${pass_cpu[@]}" | median)"
printf '\n| idle watcher over %d s | CPU ms | system calls |\n|---|---:|---|\n' "$idle_seconds"
printf '| change notices (--watch=10) | %s | none expected |\n' "$idle_notice"
printf '| polling (GLEANER_WATCH_POLL=1, --watch=1) | %s | %s |\n' "$idle_poll" "${calls:-none seen}"
printf '\nAt %d old picks, all registered (fast index of %d records); %d rounds each, medians.\n\n' \
  "$picks" "$(( $(stat -c %s "$pfast") / 8 ))" "$rounds"
printf '| one new message | CPU ms |\n|---|---:|\n'
printf '| one-shot run (every pick looked up again) | %s |\n' "$(printf '%s\n' "${many_oneshot_cpu[@]}" | median)"
printf '| watcher pass (only the record added since the last pass) | %s |\n' \
  "$(printf '%s\n' "${many_pass_cpu[@]}" | median)"
printf '| idle watcher over %d s (change notices) | %s |\n' "$idle_seconds" "$many_idle"
