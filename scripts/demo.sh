#!/usr/bin/env bash
# Builds the project if needed and runs a driver plug-in against its simulated device on a
# pseudo-terminal: `bash scripts/demo.sh [driver] [vxhost demo options]` (driver: satec, the default, or test).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/deps.sh"
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$here/build" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
driver=${1:-satec}
[ $# -gt 0 ] && shift
exec "$here/build/bin/vxhost" demo "$driver" "$@"
