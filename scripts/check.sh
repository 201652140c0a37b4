#!/usr/bin/env bash
# Builds the project twice (plain, and with AddressSanitizer + UndefinedBehaviorSanitizer)
# and runs the whole test suite in each configuration, and the gateway's tests under
# ThreadSanitizer (scripts/tsan.sh); then builds the Debian package and
# proves it in a throw-away root, every plug-in run from its unpacked files (scripts/package.sh).
# JOBS: how many compile and test jobs at once (default: every core).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/scripts/jobs.sh"
bash "$here/scripts/deps.sh"
# The end of each failed test's output once more, after the summary, where a
# reader of the last lines of the log sees it.
failures() {
  local dir=$1 name
  local log="$dir/Testing/Temporary/LastTest.log" failed="$dir/Testing/Temporary/LastTestsFailed.log"
  [ -f "$failed" ] && [ -f "$log" ] || return 0
  while IFS=: read -r _ name; do
    echo "---- the last lines of $name ----"
    awk -v name="$name" '/^[0-9]+\/[0-9]+ Test: / && substr($0, index($0, "Test: ") + 6) == name {on = 1}
      on {print} on && /^<end of output>/ {exit}' "$log" | tail -n 40
  done < "$failed"
}
# A test that did not run is a failure: ctest counts a skipped test as passed, so its
# "(Skipped)" lines are looked for; no tests at all is an error too.
run() {
  local dir=$1; shift
  cmake -S "$here" -B "$dir" "$@"
  cmake --build "$dir" -j "$jobs"
  if ! ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300 --no-tests=error | tee "$dir/ctest.log"; then
    failures "$dir"
    exit 8
  fi
  if grep -E '\((Skipped|Disabled)\)' "$dir/ctest.log"; then
    echo "check: the tests above did not run; every test must run here (scripts/deps.sh provides what they need)" >&2
    exit 1
  fi
}
# The disk each stage leaves free, in the log: a full disk shows as a compiler's write error.
room() { echo "check: $1: $(df -h --output=avail "$here" | tail -n 1 | tr -d ' ') free on the build's disk"; }
room "before the builds"
# Test builds carry line tables at most (full debug information is ten times the size); each
# folder that no later stage needs is removed when its stage has passed.
run "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVX_DEBUG_LEVEL=0
room "after the plain build's tests"
# Every plug-in reply check disabled in turn must fail the soaks (about two minutes).
python3 "$here/scripts/mutants.py" "$here/build"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run "$here/build-asan" -DCMAKE_BUILD_TYPE=Debug -DVX_SANITIZE=ON -DVX_DEBUG_LEVEL=1
room "after the sanitizer build's tests"
rm -rf "$here/build-asan"
# The gateway's tests under ThreadSanitizer (about two minutes).
bash "$here/scripts/tsan.sh" "$here/build-tsan"
rm -rf "$here/build-tsan"
bash "$here/scripts/package.sh" "$here/build"
# The plug-ins' fuzz targets, about a minute each.
bash "$here/scripts/fuzz.sh" 60
room "at the end"
