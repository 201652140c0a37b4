#!/usr/bin/env bash
# Builds the plug-ins, vxhost and vxsim if needed and runs one driver plug-in against its
# simulated devices on pseudo-terminals, with live output until Ctrl-C:
#   bash scripts/demo.sh [driver] [vxhost demo options]
# driver: satec (the default: two SATEC RPT091 meters, Modbus RTU and ASCII), mag910 (two
# MAG910 flow meters, with and without station), jc2302 (two JC-2302 lighting controllers,
# normal and extended mode) or gmpc2 (a GMPC-II master with its devices).  It installs only
# what the build and the programs need (scripts/deps.sh --demo) and builds without the tests,
# into build-demo/.  JOBS: how many compile jobs at once (default: every core).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build-demo"
source "$here/scripts/jobs.sh"
bash "$here/scripts/deps.sh" --demo
echo "demo: configuring the build in $build"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVX_BUILD_TESTS=OFF >/dev/null
echo "demo: building the plug-ins, vxhost and vxsim (the first time takes a few minutes)"
cmake --build "$build" -j "$jobs"
driver=${1:-satec}
[ $# -gt 0 ] && shift
exec "$build/bin/vxhost" demo "$driver" "$@"
