#!/usr/bin/env bash
# Builds vxhost with ThreadSanitizer (build-tsan, -DVX_TSAN=ON) and runs the
# gateway's tests under it: the MQTT face against mosquitto (writes, outages,
# the buffer under load), the Modbus TCP server and its gateway test, the web
# view and its HTTP server, and the service's reloads and metrics with every
# face on.  A run with any report of ThreadSanitizer (a data race, a
# lock-order inversion) fails, with the reports shown.  Run before a release;
# scripts/check.sh runs it too.
# JOBS: how many compile and test jobs at once (default: every core).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/scripts/jobs.sh"
dir=${1:-$here/build-tsan}
cmake -S "$here" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVX_TSAN=ON -DVX_DEBUG_LEVEL=1
# Only what the gateway's tests need: the drivers' own tests would take as long again.
cmake --build "$dir" -j "$jobs" --target vxhost vxsim vxtest_a_driver satec_driver \
  vxhost_mqtt_tests vxhost_mqtt_broker_tests vxhost_modbus_tcp_tests vxhost_tests
reports="$dir/tsan-reports"
rm -rf "$reports"
mkdir -p "$reports"
tests='^(MqttBuffer|BrokerTest|Modbus(Server|Image|Points[A-Za-z]*)|vxhost_modbus_tcp_(gateway|points)|HttpServerTest|Web[A-Za-z]*|service_(reload|metrics))'
# Every process of a test writes its reports to a file of its own here; the
# exit status 66 fails the test where it looks at the status.
status=0
TSAN_OPTIONS="log_path=$reports/report exitcode=66 second_deadlock_stack=1 history_size=4" \
  ctest --test-dir "$dir" -j "$jobs" --timeout 600 --output-on-failure --no-tests=error -R "$tests" || status=$?
if compgen -G "$reports/report*" > /dev/null; then
  for report in "$reports"/report*; do
    echo "---- $report ----"
    head -n 80 "$report"
  done
  echo "tsan: ThreadSanitizer reported the above" >&2
  exit 1
fi
exit "$status"
