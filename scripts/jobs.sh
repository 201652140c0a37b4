# Sourced by the build scripts: `jobs`, how many compile and test processes run at once.
# The environment variable JOBS when set (a whole number from 1), else every core.
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
if ! [[ "$jobs" =~ ^[1-9][0-9]*$ ]]; then
  echo "$(basename "$0"): JOBS must be a whole number from 1, not '$jobs'" >&2
  exit 2
fi
