#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, when any is missing.
#   bash scripts/deps.sh           everything: the build, the tests, the package check, fuzzing
#   bash scripts/deps.sh --demo    only what building and running the product needs
#                                  (scripts/demo.sh): not the test-only packages below, node or
#                                  the test locales
#   bash scripts/deps.sh --package that and what building and checking the Debian package
#                                  needs (scripts/package.sh): the package tools below
set -euo pipefail
demo_only=0
package_tools=()
case "${1:-}" in
  --demo) demo_only=1 ;;
  --package) demo_only=1; package_tools=(dpkg-dev file gzip systemd) ;;  # cpack -G DEB, systemd-analyze
  "") ;;
  *) echo "deps: unknown option '$1' (--demo, --package)" >&2; exit 2 ;;
esac
packages=(build-essential cmake pkg-config googletest libgtest-dev libgmock-dev
          libcli11-dev libmodbus-dev locales binutils nlohmann-json3-dev libbenchmark-dev
          libmosquitto-dev mosquitto mosquitto-clients openssl  # MQTT publishing and its tests (openssl: their TLS certificates)
          libprotobuf-c-dev protobuf-c-compiler  # the Sparkplug B payloads (protoc-c generates their code at build time)
          mbpoll python3-pymodbus python3-serial-asyncio  # the Modbus TCP server's tests (libmodbus-dev above)
          dpkg-dev file gzip  # for cpack -G DEB (scripts/package.sh)
          libboost1.81-dev chromium  # the web view (Boost.Beast, header-only) and its browser tests
          libsystemd-dev systemd python3 python3-prometheus-client  # the service: notify, unit check, metrics test; python3 also for the mutant table (scripts/mutants.py)
          ser2net  # a terminal server (raw TCP and RFC 2217) for the network line tests
          clang libclang-rt-14-dev)  # the fuzz targets (scripts/fuzz.sh)
# What only the tests, benchmarks, package check and fuzzing use; the demo leaves them out.
test_only=(googletest libgtest-dev libgmock-dev locales binutils libbenchmark-dev mosquitto mosquitto-clients
           mbpoll python3-pymodbus python3-serial-asyncio dpkg-dev file gzip chromium systemd python3
           python3-prometheus-client ser2net clang libclang-rt-14-dev)
if [ "$demo_only" -eq 1 ]; then
  wanted=()
  for p in "${packages[@]}"; do
    [[ " ${test_only[*]} " == *" $p "* ]] || wanted+=("$p")
  done
  packages=("${wanted[@]}" "${package_tools[@]}")
fi
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
# node and npm, for the web view's browser tests (any install that gives both commands).
if [ "$demo_only" -eq 0 ]; then
  command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
fi
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi
# The rest serves the tests only.
[ "$demo_only" -eq 1 ] && exit 0
# A comma-decimal locale, for the tests that check protocol numbers stay locale-independent.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  $sudo localedef -i de_DE -f UTF-8 de_DE.UTF-8 || { echo "deps: could not create the de_DE.UTF-8 locale" >&2; exit 1; }
fi
# A single-byte locale, for the tests that convert settings values to the user's encoding.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.iso-\?8859-\?1$'; then
  $sudo localedef -i de_DE -f ISO-8859-1 de_DE.ISO-8859-1 || { echo "deps: could not create the de_DE.ISO-8859-1 locale" >&2; exit 1; }
fi
# The npm packages of the node tests, as each folder's package-lock.json pins them:
# puppeteer-core for the web view's browser tests (it drives the chromium above and
# downloads no browser of its own); sparkplug-payload, the independent decoder of the
# Sparkplug B tests, and mqtt, the client of their host application.
npm_tests() {  # folder, a package it installs
  local dir
  dir=$(cd "$(dirname "$0")/../tests/$1" && pwd)
  if [ ! -f "$dir/node_modules/$2/package.json" ] ||
     [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
    (cd "$dir" && npm ci --no-audit --no-fund)
  fi
}
npm_tests web puppeteer-core
npm_tests sparkplug sparkplug-payload
