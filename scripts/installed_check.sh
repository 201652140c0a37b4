#!/usr/bin/env bash
# Checks an installed tree: `bash scripts/installed_check.sh PREFIX` (PREFIX/bin/vxhost,
# PREFIX/lib/vantorix/drivers/*.so, PREFIX/share/vantorix/examples/).  For every installed
# plug-in, from the installed files alone:
#   1. `vxhost demo <driver> --count 2`: every poll of both cycles returns 1;
#   2. a port written by hand, as docs/commands.md shows: the first port of the installed example
#      with `plugin = <driver>` (the plug-in by name) and its simulator started by hand on a
#      pseudo-terminal; `vxhost check`, `vxhost poll --once` (every poll 1) and the write that
#      the example names in its comment line `# check-write: <vxhost write command and options>`
#      (the options that follow the configuration file), which must return 1.
# Then vxhost's web view, MQTT, Modbus TCP and metrics modules, once, and the links between the
# installed guides.  A plug-in without an example file, or an example
# without its check-write line, fails.  Exit status 0 when all passed.
set -euo pipefail
prefix=$(cd "${1:?usage: installed_check.sh PREFIX}" && pwd)
vxhost="$prefix/bin/vxhost"
vxsim="$prefix/bin/vxsim"
examples="$prefix/share/vantorix/examples"
work=$(mktemp -d)
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT


failures=0
fail() { echo "FAIL $1: $2" >&2; failures=$((failures + 1)); }

# Every line of a --json run is one poll record; all must have result 1.
all_ok() {
  local out=$1 records good
  records=$(grep -c '"result":' "$out" || true)
  good=$(grep -c '"result":1[,}]' "$out" || true)
  [ "$records" -gt 0 ] && [ "$records" -eq "$good" ]
}

# The first [port] section of an example, with the plug-in by name, the line given and
# its point list (a file beside the example) by its path.
first_port() {
  local file=$1 driver=$2 line=$3
  awk -v driver="$driver" -v line="$line" -v folder="$(dirname "$file")" '
    /^\[port / { sections++ }
    sections == 1 && /^plugin *=/ { print "plugin = " driver; next }
    sections == 1 && /^line *=/ { print "line = " line; next }
    sections == 1 && /^points *=/ { sub(/^points *= */, ""); print "points = " folder "/" $0; next }
    sections == 1 && !/^simulator *=/ { print }
  ' "$file"
}

shopt -s nullglob
plugins=("$prefix"/lib/vantorix/drivers/*.so)
[ ${#plugins[@]} -gt 0 ] || { echo "FAIL: no plug-in in $prefix/lib/vantorix/drivers" >&2; exit 1; }
for so in "${plugins[@]}"; do
  file=$(basename "$so" .so)
  driver=${file%_driver}
  example="$examples/$driver-demo.conf"
  if [ ! -f "$example" ]; then fail "$driver" "no example $example"; continue; fi

  # 1. The demo.
  if ! (cd "$work" && timeout 120 "$vxhost" demo "$driver" --count 2 --json >"$work/demo.out" 2>"$work/demo.err"); then
    fail "$driver" "vxhost demo $driver --count 2 failed"; cat "$work/demo.err" >&2; continue
  fi
  if ! all_ok "$work/demo.out"; then fail "$driver" "a demo poll did not return 1"; cat "$work/demo.out" >&2; continue; fi
  echo "ok   $driver: vxhost demo $driver --count 2 ($(grep -c '"result":1' "$work/demo.out") polls)"

  # 2. A port by hand against the simulator that the example's first port names.
  simulator=$(awk '/^\[port /{n++} n==1 && /^simulator *=/{sub(/^simulator *= */, ""); print; exit}' "$example")
  [ -n "$simulator" ] || { fail "$driver" "the first port of $example names no simulator"; continue; }
  # shellcheck disable=SC2086 # the simulator key is a list of words
  "$vxsim" --pty $simulator >"$work/sim.out" 2>"$work/sim.err" &
  sim_pid=$!
  pty=""
  for _ in $(seq 50); do
    pty=$(sed -n 's/^PTY //p' "$work/sim.out" | head -n1)
    [ -n "$pty" ] && break
    sleep 0.1
  done
  if [ -z "$pty" ]; then fail "$driver" "vxsim $simulator reported no pseudo-terminal"; cat "$work/sim.err" >&2
  else
    first_port "$example" "$driver" "$pty 9600 8N1" >"$work/port.conf"
    if ! "$vxhost" check "$work/port.conf" >"$work/check.out" 2>&1; then
      fail "$driver" "vxhost check of a port with 'plugin = $driver'"; cat "$work/check.out" >&2
    elif ! timeout 60 "$vxhost" poll "$work/port.conf" --once --json >"$work/poll.out" 2>"$work/poll.err" ||
         ! all_ok "$work/poll.out"; then
      fail "$driver" "vxhost poll --once of a port by hand"; cat "$work/poll.out" "$work/poll.err" >&2
    else
      echo "ok   $driver: a port by hand with 'plugin = $driver' against vxsim $simulator"
      # The write against the first port: a comment line of the example, which vxhost skips.
      write=$(sed -n 's/^# *check-write: *//p' "$example" | head -n1)
      if [ -z "$write" ]; then
        fail "$driver" "$example has no '# check-write:' line"
      else
        # shellcheck disable=SC2086 # the line is a list of words
        set -- $write
        command=$1; shift
        if timeout 60 "$vxhost" "$command" "$work/port.conf" "$@" >"$work/write.out" 2>&1; then
          echo "ok   $driver: vxhost $command ${*}"
        else
          fail "$driver" "vxhost $command $*"; cat "$work/write.out" >&2
        fi
      fi
    fi
  fi
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=""
done

# 3. vxhost's service modules (PREFIX/lib/vantorix/vxhost) load from the installed tree: the web
#    view serves, the MQTT publisher runs (no broker is there: it says it delivered nothing, exit
#    status 1), and the metrics serve.
if ! (cd "$work" && timeout 60 "$vxhost" demo satec --count 1 --http 127.0.0.1:0 --json >"$work/web.out" 2>"$work/web.err") ||
   ! grep -q "web view at http://" "$work/web.err"; then
  fail "web view" "vxhost demo satec --http did not serve"; cat "$work/web.err" >&2
else
  echo "ok   web view: vxhost demo satec --count 1 --http 127.0.0.1:0"
fi
mqtt_status=0
(cd "$work" && timeout 60 "$vxhost" demo satec --count 1 --mqtt tcp://127.0.0.1:1 --json >"$work/mqtt.out" 2>"$work/mqtt.err") ||
  mqtt_status=$?
if [ "$mqtt_status" -ne 1 ] || ! grep -q "vxhost: mqtt: nothing was delivered to tcp://127.0.0.1:1" "$work/mqtt.err"; then
  fail "mqtt" "vxhost demo satec --mqtt did not run the publisher"; cat "$work/mqtt.err" >&2
else
  echo "ok   mqtt: vxhost demo satec --count 1 --mqtt tcp://127.0.0.1:1"
fi
if ! (cd "$work" && timeout 60 "$vxhost" demo satec --count 1 --modbus-tcp 127.0.0.1:0 --json >"$work/modbus.out" 2>"$work/modbus.err") ||
   ! grep -q "vxhost: modbus-tcp: serving " "$work/modbus.err"; then
  fail "modbus-tcp" "vxhost demo satec --modbus-tcp did not serve"; cat "$work/modbus.err" >&2
else
  echo "ok   modbus-tcp: vxhost demo satec --count 1 --modbus-tcp 127.0.0.1:0"
fi
if ! (cd "$work" && timeout 60 "$vxhost" demo satec --count 1 --metrics 127.0.0.1:0 --json >"$work/metrics.out" 2>"$work/metrics.err") ||
   ! grep -q "vxhost: metrics at http://" "$work/metrics.err"; then
  fail "metrics" "vxhost demo satec --metrics did not serve"; cat "$work/metrics.err" >&2
else
  echo "ok   metrics: vxhost demo satec --count 1 --metrics 127.0.0.1:0"
fi
# 4. The installed guides: every link of one to another installed file finds it (the README's
#    to the plug-in pages and the simulators' guide, the pages' to the examples).
links=0 before=$failures
while IFS= read -r -d '' page; do
  while IFS= read -r target; do
    case "$target" in http://*|https://*|mailto:*|'#'*) continue ;; esac
    links=$((links + 1))
    [ -e "$(dirname "$page")/${target%%#*}" ] || fail "guide" "${page#"$prefix"/}: the link $target finds no installed file"
  done < <(grep -o '\]([^) ]*)' "$page" | sed 's/^](//; s/)$//')
done < <(find "$prefix/share/vantorix" -name '*.md' -print0)
[ "$links" -gt 0 ] || fail "guide" "no link in the installed guides"
[ "$failures" -gt "$before" ] || echo "ok   guides: $links link(s) between installed files"
echo "${#plugins[@]} plug-in(s) checked, $failures failure(s)"
[ "$failures" -eq 0 ]
