#!/usr/bin/env bash
# The Debian package of this build (cpack -G DEB into a folder of its own), proven by
# scripts/deb_check.sh with apt-get, apt, sudo and dpkg's installing and removing operations
# replaced by stand-ins that fail and say so: the check must neither install nor remove a
# package.  package_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; echo "FAIL: cpack -G DEB" >&2; exit 1; }
guard="$work/guard"
mkdir "$guard"
for tool in apt-get apt aptitude sudo; do
  printf '#!/bin/sh\necho "%s $*" >> "%s/called"\nexit 1\n' "$tool" "$work" > "$guard/$tool"
done
dpkg=$(command -v dpkg)
cat > "$guard/dpkg" <<GUARD
#!/bin/sh
for a in "\$@"; do
  case "\$a" in
    -i|--install|-r|--remove|-P|--purge|--unpack|--configure|--triggers-only|-a|--pending)
      echo "dpkg \$*" >> "$work/called"; exit 1 ;;
  esac
done
exec "$dpkg" "\$@"
GUARD
chmod +x "$guard"/*
status=0
PATH="$guard:$PATH" bash "$source/scripts/deb_check.sh" "$(ls "$work"/out/vantorix-drivers_*.deb)" || status=$?
if [ -s "$work/called" ]; then
  echo "FAIL: the package check asked to install or remove packages:" >&2
  cat "$work/called" >&2
  exit 1
fi
exit "$status"
