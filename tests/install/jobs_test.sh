#!/usr/bin/env bash
# JOBS sets how many jobs the build scripts run at once: scripts/jobs.sh reads it (every core
# when unset, a refusal for anything but a whole number from 1), and no script counts the cores
# past it.  jobs_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
failures=0
expect() {  # JOBS-value expected-jobs expected-status
  local got status
  got=$(env -u JOBS ${1:+JOBS="$1"} bash -c 'source "$1/scripts/jobs.sh" && echo "$jobs"' jobs_test "$source_dir" 2>/dev/null)
  status=$?
  if [ "$status" -ne "$3" ] || [ "$got" != "$2" ]; then
    echo "FAIL: JOBS='$1': jobs '$got', status $status (expected '$2', status $3)" >&2
    failures=$((failures + 1))
  fi
}
expect "" "$(nproc)" 0
expect 3 3 0
expect 0 "" 2
expect -1 "" 2
expect 2x "" 2
expect " 4" "" 2
# Only jobs.sh counts the cores; a Python script that does takes JOBS first.
others=$(grep -l nproc "$source_dir"/scripts/*.sh | grep -v '/jobs\.sh$';
         grep -l cpu_count "$source_dir"/scripts/*.py | xargs -r grep -L 'os.environ.get("JOBS")')
if [ -n "$others" ]; then
  echo "FAIL: counting the cores without JOBS: $others" >&2
  failures=$((failures + 1))
fi
[ "$failures" -eq 0 ] && echo "JOBS honoured"
[ "$failures" -eq 0 ]
