#!/usr/bin/env bash
# Builds the Debian package and proves it: a Release build without the tests (or the build folder
# given, as it is), `cpack -G DEB`,
# the package installed with apt-get, every plug-in it holds run from the installed files
# (scripts/installed_check.sh /usr: the demo with --count 2, a port by hand, a write), the
# manual pages present, then the package removed again, leaving no file behind.
# `bash scripts/package.sh [BUILD_DIR]` (default build-package); the .deb stays in BUILD_DIR.
# Needs root or sudo for apt-get; runs after the tests in scripts/check.sh.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-package}
source "$here/scripts/jobs.sh"
package=vantorix-drivers
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
apt() { $sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=120 "$@"; }

bash "$here/scripts/deps.sh"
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
deb=$(ls "$build"/${package}_*.deb)
echo "package: $deb"
dpkg-deb --field "$deb" Package Version Architecture Depends

# The package's files: the layout, the manual pages among them.
contents=$(dpkg-deb --contents "$deb" | awk '{print $NF}' | sed 's|^\./|/|')
for path in /usr/bin/vxhost /usr/bin/vxsim /usr/include/vantorix/vx_protocol.h \
            /usr/share/man/man1/vxhost.1.gz /usr/share/man/man1/vxsim.1.gz \
            /usr/share/vantorix/README.md /usr/lib/systemd/system/vxhost@.service /etc/vantorix/example.conf; do
  grep -qx "$path" <<<"$contents" || { echo "FAIL: $path is not in the package" >&2; exit 1; }
done
grep -q '^/usr/lib/vantorix/drivers/.*\.so$' <<<"$contents" || { echo "FAIL: no plug-in in the package" >&2; exit 1; }

# One machine-wide installation at a time: other checkouts may run this script too.
exec 9>/tmp/vantorix-package.lock
flock 9
cleanup() { dpkg -s "$package" >/dev/null 2>&1 && apt purge -y "$package" >/dev/null || true; }
trap cleanup EXIT
# A package of the same version already installed would not be replaced: remove it first.
cleanup
apt install -y "$deb" >/dev/null
echo "installed: $(dpkg-query -W -f '${Package} ${Version}' "$package")"
bash "$here/scripts/installed_check.sh" /usr

# The service: its user (in dialout, for the serial lines), its unit as systemd reads it, and the
# example configuration, which vxhost takes (it holds no port).
id -nG vxhost | tr ' ' '\n' | grep -qx dialout || { echo "FAIL: the user vxhost is not in the dialout group" >&2; exit 1; }
bash "$here/tests/service/verify_unit.sh" /usr/lib/systemd/system/vxhost@.service /usr/bin/vxhost
/usr/bin/vxhost check /etc/vantorix/example.conf >/dev/null
echo "service: user vxhost in dialout, vxhost@.service verified, /etc/vantorix/example.conf checked"

# Purged: the example configuration (a conffile) goes too.  The user vxhost stays, as Debian
# leaves system users.
apt purge -y "$package" >/dev/null
trap - EXIT
left=""
while read -r path; do
  [ -f "$path" ] && left+=" $path"
done < <(grep -v '/$' <<<"$contents")
[ -z "$left" ] || { echo "FAIL: left after removal:$left" >&2; exit 1; }
echo "removed: no file of $package is left"
