#!/usr/bin/env bash
# `systemd-analyze verify` of the vxhost@.service template, as an instance,
# with ExecStart pointed at the vxhost given (the unit's own /usr/bin/vxhost
# may not be installed).  Any remark of systemd-analyze fails the check, as
# an unknown key is only a remark.
# verify_unit.sh UNIT_TEMPLATE VXHOST
set -euo pipefail
unit=$1 vxhost=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
sed "s|^ExecStart=/usr/bin/vxhost |ExecStart=$vxhost |" "$unit" > "$dir/vxhost@check.service"
grep -q "^ExecStart=$vxhost " "$dir/vxhost@check.service" || { echo "FAIL: no ExecStart=/usr/bin/vxhost in $unit" >&2; exit 1; }
# The manual page need not be installed: --man=no.
remarks=$(systemd-analyze verify --man=no "$dir/vxhost@check.service" 2>&1) || { echo "$remarks" >&2; exit 1; }
[ -z "$remarks" ] || { echo "FAIL: systemd-analyze verify: $remarks" >&2; exit 1; }
echo "vxhost@.service verified"
