#!/usr/bin/env bash
# Builds the fuzz targets of the plug-ins and of the faces' HTTP server (clang,
# libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer) and runs each for
# a bounded time from its seed corpus and its kept crash inputs; a crash, a
# broken harness check, a leak or a slow input fails the run.  See fuzz/README.md.
#   scripts/fuzz.sh [seconds per target, default 60] [target names...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
source "$here/scripts/jobs.sh"
[ "$jobs" -gt 6 ] && jobs=6
build="$here/build-fuzz"
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVX_FUZZ=ON -DVX_DEBUG_LEVEL=1 >/dev/null
cmake --build "$build" -j "$jobs"
mapfile -t targets < "$build/fuzz-targets.txt"
[ $# -gt 0 ] && targets=("$@")
work="$build/fuzz-runs"
# One target's run; its exit status tells whether it found anything.
run_target() {
  local name=$1 dir="$here/fuzz/$1" corpus="$work/$1/corpus" artifacts="$work/$1/artifacts"
  rm -rf "$work/$name"
  mkdir -p "$corpus" "$artifacts"
  cp "$dir/corpus/"* "$corpus/"
  [ -d "$dir/crashes" ] && cp "$dir/crashes/"* "$corpus/" 2>/dev/null || true
  local rc=0
  "$build/bin/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -dict="$dir/$name.dict" -artifact_prefix="$artifacts/" "$corpus" > "$work/$name/log" 2>&1 || rc=$?
  echo "$rc" > "$work/$name/status"
}
# The targets run side by side (each one process), as many at a time as there are cores.
for name in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  echo "== fuzz_$name for ${seconds} s"
  run_target "$name" &
done
wait
status=0
for name in "${targets[@]}"; do
  if [ "$(cat "$work/$name/status" 2>/dev/null)" = 0 ]; then
    echo "== fuzz_$name:"
    grep -E '^#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|stat::peak_rss_mb' "$work/$name/log" || true
  else
    status=1
    echo "fuzz_$name failed; the input is in $work/$name/artifacts, the log in $work/$name/log:"
    grep -E -B2 -A30 'ERROR|runtime error|fuzz check failed|SUMMARY' "$work/$name/log" | head -60
  fi
done
exit $status
