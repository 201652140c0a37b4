#!/usr/bin/env bash
# Proves a built vantorix-drivers package without installing it: `bash scripts/deb_check.sh DEB`.
# The package is unpacked into a throw-away root (dpkg-deb -x, its control files with -e), and
#   1. its files are there: the programs, the plug-ins, the header, the manual pages, the guides,
#      the unit, the example configuration (a conffile);
#   2. every plug-in runs from the unpacked files (scripts/installed_check.sh ROOT/usr);
#   3. the service: its unit as systemd reads it (systemd-analyze verify, with the unpacked
#      vxhost), the example configuration as vxhost checks it, and the maintainer scripts run
#      against stand-ins of useradd, groupadd, usermod, getent, id and systemctl, which record
#      what the scripts ask: postinst makes the user vxhost in dialout (or adds dialout to an
#      existing one), prerm stops the running instances.
# The machine's own packages are never touched: the state of an installed vantorix-drivers is
# the same before and after, or the check fails.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
deb=$(realpath "${1:?usage: deb_check.sh DEB}")
package=vantorix-drivers
installed() { dpkg-query -W -f '${Status} ${Version}' "$package" 2>/dev/null || echo "not installed"; }
before=$(installed)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

echo "package: $deb"
dpkg-deb --field "$deb" Package Version Architecture Depends

# 1. The files.
contents=$(dpkg-deb --contents "$deb" | awk '{print $NF}' | sed 's|^\./|/|')
for path in /usr/bin/vxhost /usr/bin/vxsim /usr/include/vantorix/vx_protocol.h \
            /usr/share/man/man1/vxhost.1.gz /usr/share/man/man1/vxsim.1.gz /usr/share/man/man5/vxhost.conf.5.gz \
            /usr/share/vantorix/README.md /usr/share/vantorix/sim/README.md \
            /usr/lib/systemd/system/vxhost@.service /etc/vantorix/example.conf; do
  grep -qx "$path" <<<"$contents" || fail "$path is not in the package"
done
grep -q '^/usr/lib/vantorix/drivers/.*\.so$' <<<"$contents" || fail "no plug-in in the package"
dpkg-deb -x "$deb" "$root"
dpkg-deb -e "$deb" "$root/DEBIAN"
grep -qx /etc/vantorix/example.conf "$root/DEBIAN/conffiles" || fail "/etc/vantorix/example.conf is not a conffile"

# 2. Every plug-in from the unpacked files.
bash "$here/scripts/installed_check.sh" "$root/usr"

# 3. The service.
bash "$here/tests/service/verify_unit.sh" "$root/usr/lib/systemd/system/vxhost@.service" "$root/usr/bin/vxhost"
"$root/usr/bin/vxhost" check "$root/etc/vantorix/example.conf" >/dev/null 2>"$root/check.err" ||
  { cat "$root/check.err" >&2; fail "vxhost check of the example configuration"; }

# The maintainer scripts with stand-ins: each records its call in calls.log; getent finds the
# user and group only once `user` is written, id tells the groups written in `groups`.
stubs="$root/stubs"
mkdir -p "$stubs"
for tool in groupadd useradd usermod systemctl; do
  printf '#!/bin/sh\necho "%s $*" >> "%s/calls.log"\n' "$tool" "$root" > "$stubs/$tool"
done
printf '#!/bin/sh\n[ -f "%s/user" ]\n' "$root" > "$stubs/getent"
printf '#!/bin/sh\n[ "$1" = -nG ] && cat "%s/groups"\n' "$root" > "$stubs/id"
chmod +x "$stubs"/*
for tool in tr grep cat; do ln -s "$(command -v "$tool")" "$stubs/$tool"; done
maintainer() {  # SCRIPT ARGS...: run with only the stand-ins on the path
  local script=$1; shift
  [ -x "$root/DEBIAN/$script" ] || fail "$script is not in the package, or not executable"
  rm -f "$root/calls.log"
  env -i PATH="$stubs" /bin/sh "$root/DEBIAN/$script" "$@" || fail "$script $* exited with $?"
  cat "$root/calls.log" 2>/dev/null || true
}
calls=$(maintainer postinst configure)
grep -qx "groupadd --system vxhost" <<<"$calls" || fail "postinst made no group vxhost: $calls"
grep -qx "useradd --system --gid vxhost --groups dialout .* vxhost" <<<"$calls" ||
  fail "postinst made no user vxhost in dialout: $calls"
touch "$root/user"
echo vxhost > "$root/groups"
calls=$(maintainer postinst configure)
[ "$(grep -v '^systemctl' <<<"$calls")" = "usermod --append --groups dialout vxhost" ] ||
  fail "postinst did not add dialout to the existing user vxhost: $calls"
echo "vxhost dialout" > "$root/groups"
calls=$(maintainer postinst configure)
[ -z "$(grep -v '^systemctl' <<<"$calls")" ] || fail "postinst changed a user vxhost that was in dialout: $calls"
maintainer prerm remove >/dev/null
maintainer postrm purge >/dev/null
echo "service: vxhost@.service verified, the example configuration checked, the maintainer scripts run"

[ "$(installed)" = "$before" ] || fail "the machine's $package changed: $before, now $(installed)"
echo "unpacked and checked in a throw-away root; the machine's $package: $before"
