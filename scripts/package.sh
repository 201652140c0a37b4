#!/usr/bin/env bash
# Builds the Debian package and proves it without installing it: a Release build without the
# tests (or the build folder given, as it is), `cpack -G DEB`, then scripts/deb_check.sh, which
# unpacks the package into a throw-away root and runs every plug-in from the unpacked files,
# checks the manual pages and guides, the unit (systemd-analyze verify), the example
# configuration and the maintainer scripts (against stand-ins of useradd, systemctl, ...).
# The machine's packages stay as they are: nothing is installed or removed.
# `bash scripts/package.sh [BUILD_DIR]` (default build-package); the .deb stays in BUILD_DIR.
# JOBS: how many compile jobs at once (default: every core).  Runs after the tests in
# scripts/check.sh.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-package}
source "$here/scripts/jobs.sh"
package=vantorix-drivers

# The build's packages and the package tools only (not the tests').
bash "$here/scripts/deps.sh" --package
# A build folder that is already configured (check.sh hands in its optimised test build) is
# packaged as it is: the package strips its files, so -O2 with debug information packs the same
# programs as a Release build, without compiling everything once more.  Otherwise a Release
# build at -O2, as Debian builds its packages (g++ 12 at -O3 warns falsely about std::string
# concatenation).
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
        -DVX_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j "$jobs" >/dev/null
rm -f "$build"/${package}_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
bash "$here/scripts/deb_check.sh" "$(ls "$build"/${package}_*.deb)"
