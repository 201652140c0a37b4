"""The run's metrics in the Prometheus text format, read by Prometheus's own
parser: polls by port, scan method and code, their retries, the poll-duration
histogram, the line state, the points' values, last good times and quality,
reloads and the MQTT publisher's counts."""

import datetime
import json
import os
import socket
import subprocess
import tempfile
import unittest
import urllib.error
import urllib.request

from prometheus_client.parser import text_string_to_metric_families

from vxrun import VXHOST, Sim, Vxhost, fetch, port_section, until
from watch import Lines


def parse(text):
    """{(sample name, frozen labels): value}, and the families' types by name."""
    samples, types = {}, {}
    for family in text_string_to_metric_families(text):
        types[family.name] = family.type
        for s in family.samples:
            samples[(s.name, tuple(sorted(s.labels.items())))] = s.value
    return samples, types


def key(name, **labels):
    return (name, tuple(sorted(labels.items())))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Demo(Vxhost):
    """`vxhost demo DRIVER ...` in the background, its simulators with it."""

    def __init__(self, *args):  # pylint: disable=super-init-not-called
        self.proc = subprocess.Popen([VXHOST, "demo", *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.out = Lines(self.proc.stdout)
        self.err = Lines(self.proc.stderr)


class MetricsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.conf = os.path.join(self.dir.name, "ports.conf")
        self.sim = Sim()
        self.host = None
        self.broker = None

    def tearDown(self):
        if self.host:
            self.host.stop()
        if self.broker:
            self.broker.terminate()
            self.broker.wait(5)
        self.sim.stop()
        self.dir.cleanup()

    def start(self, text, *args):
        with open(self.conf, "w") as f:
            f.write(text)
        # One cycle, then a long wait: the counters hold still while they are read.
        self.host = Vxhost(self.conf, "--interval", "600000", *args)
        return self.host.wait_err(r"(?:metrics|web view) at (http://\S+)").group(1)

    def test_counts_of_one_cycle(self):
        missing = os.path.join(self.dir.name, "ttyUSB9")  # not there: the line is lost, every poll times out at once
        url = self.start(port_section("A", 1, self.sim.device, methods=2) + port_section("B", 2, missing, timeout=0),
                         "--metrics", "127.0.0.1:0")
        self.host.wait_records(lambda rs: len(rs) == 3, "the three polls of the first cycle")
        status, content_type, text = fetch(url)
        self.assertEqual(status, 200)
        self.assertEqual(content_type, "text/plain; version=0.0.4; charset=utf-8")
        samples, types = parse(text)
        self.assertEqual(types["vxhost_polls"], "counter")
        self.assertEqual(types["vxhost_poll_duration_seconds"], "histogram")
        self.assertEqual(types["vxhost_line_open"], "gauge")
        polls = {k: v for k, v in samples.items() if k[0] == "vxhost_polls_total"}
        self.assertEqual(polls, {
            key("vxhost_polls_total", port="A", method="0", station="1", kind="Q", code="1"): 1,
            key("vxhost_polls_total", port="A", method="1", station="1", kind="Q", code="1"): 1,
            key("vxhost_polls_total", port="B", method="0", station="1", kind="Q", code="1"): 0,
            key("vxhost_polls_total", port="B", method="0", station="1", kind="Q", code="1001"): 1,
        })
        for port, method in (("A", "0"), ("A", "1"), ("B", "0")):
            labels = dict(port=port, method=method, station="1", kind="Q")
            self.assertEqual(samples[key("vxhost_poll_duration_seconds_count", **labels)], 1)
            self.assertEqual(samples[key("vxhost_poll_duration_seconds_bucket", le="+Inf", **labels)], 1)
            duration = samples[key("vxhost_poll_duration_seconds_sum", **labels)]
            self.assertGreater(duration, 0)
            # The buckets count up to the poll's own: 0 below its duration, 1 from there on.
            for (name, frozen), value in samples.items():
                d = dict(frozen)
                if name == "vxhost_poll_duration_seconds_bucket" and d.pop("le") != "+Inf" and d == labels:
                    bound = float(dict(frozen)["le"])
                    self.assertEqual(value, 1 if duration <= bound else 0, (bound, duration))
        self.assertEqual(samples[key("vxhost_line_open", port="A")], 1)
        self.assertEqual(samples[key("vxhost_line_open", port="B")], 0)
        self.assertEqual(samples[key("vxhost_line_reconnects_total", port="A")], 0)
        self.assertEqual(samples[key("vxhost_reloads_total", result="applied")], 0)
        self.assertFalse(any(k[0].startswith("vxhost_mqtt") for k in samples))  # no publisher

        # Only GET /metrics is served.
        for path, method in (("/", "GET"), ("/metrics", "POST"), ("/api/ports", "GET")):
            with self.subTest(path=path, method=method):
                request = urllib.request.Request(url.replace("/metrics", path), method=method, data=b"" if method == "POST" else None)
                with self.assertRaises(urllib.error.HTTPError) as refused:
                    urllib.request.urlopen(request, timeout=10)
                self.assertIn(refused.exception.code, (404, 405))

    def test_retries(self):
        # The simulator drops its first answer (seed 8) and no other of the cycle's: the
        # first poll is ok after one retry, the second ok at once.
        self.sim.stop()
        self.sim = Sim("--drop", "0.5", "--seed", "8")
        url = self.start(port_section("A", 1, self.sim.device, methods=2) + "retries = 2\n", "--metrics", "127.0.0.1:0")
        self.host.wait_records(lambda rs: len(rs) == 2, "the two polls of the first cycle")
        samples, types = parse(fetch(url)[2])
        self.assertEqual(types["vxhost_poll_retries"], "counter")
        for method, retries in (("0", 1), ("1", 0)):
            labels = dict(port="A", method=method, station="1", kind="Q")
            self.assertEqual(samples[key("vxhost_poll_retries_total", **labels)], retries, method)
            self.assertEqual(samples[key("vxhost_polls_total", code="1", **labels)], 1, method)

    def test_points_of_the_demo_as_its_records_give_them(self):
        # The frozen meters: every point's value is the one the first cycle's records give.
        self.host = Demo("satec", "--json", "--interval", "300", "--metrics", "127.0.0.1:0", "--sim-args", "--frozen")
        url = self.host.wait_err(r"metrics at (http://\S+)").group(1)
        records = self.host.wait_records(lambda rs: len(rs) >= 12 and rs, "two cycles of both ports")
        points = {}  # (port, point) -> (value, unit, record time)
        for r in records:
            for name, p in r["points"].items():
                points.setdefault((r["port"], name), (p["value"], p["unit"], r["time"]))
        self.assertIn(("A", "voltage/V1"), points)
        self.assertIn(("A", "status/bit0"), points)
        samples, types = parse(fetch(url)[2])
        self.assertEqual(types["vxhost_point_value"], "gauge")
        values = {k: v for k, v in samples.items() if k[0] == "vxhost_point_value"}
        want = {key("vxhost_point_value", port=port, point=name, unit=unit): float(value)
                for (port, name), (value, unit, _) in points.items() if not isinstance(value, str)}
        self.assertEqual(values, want)
        self.assertEqual(samples[key("vxhost_point_value", port="A", point="status/bit0", unit="")],
                         1.0 if points[("A", "status/bit0")][0] else 0.0)
        for (port, name), (_, _, time) in points.items():
            with self.subTest(port=port, point=name):
                self.assertEqual(samples[key("vxhost_point_quality", port=port, point=name)], 0)
                # The frozen meters change nothing: the last good value is the first cycle's, still good.
                last_good = samples[key("vxhost_point_last_good_seconds", port=port, point=name)]
                first = datetime.datetime.fromisoformat(time).timestamp()
                self.assertGreaterEqual(last_good, first - 0.001)
                self.assertLess(last_good, datetime.datetime.now().timestamp())

    def test_point_labels_escaped_stale_and_bad_points(self):
        with open(os.path.join(self.dir.name, "points.csv"), "w") as f:
            f.write('name,buffer,address,type,scale,unit\n'
                    'level,WORD,0,float32,0.5,"in ""H2O\\"\n'
                    'flag,WORD,1,bool,,\n')
        with open(os.path.join(self.dir.name, "lost.csv"), "w") as f:
            f.write('name,buffer,address,unit\nnever,WORD,0,m\n')
        missing = os.path.join(self.dir.name, "ttyUSB9")
        with open(self.conf, "w") as f:
            f.write(port_section("A", 1, self.sim.device) + "points = points.csv\n" +
                    port_section("B", 2, missing, timeout=0) + "points = lost.csv\n")
        self.host = Vxhost(self.conf, "--interval", "300", "--metrics", "127.0.0.1:0")
        url = self.host.wait_err(r"metrics at (http://\S+)").group(1)
        records = self.host.wait_records(lambda rs: {r["port"] for r in rs} == {"A", "B"} and rs, "a poll of each port")
        a = next(r for r in records if r["port"] == "A")  # the test device's values change only by writes
        text = fetch(url)[2]
        # The unit's quote and backslash escaped as the text format wants them.
        self.assertIn('vxhost_point_value{port="A",point="level",unit="in \\"H2O\\\\"} ', text)
        samples, _ = parse(text)
        level = key("vxhost_point_value", port="A", point="level", unit='in "H2O\\')
        self.assertEqual(samples[level], a["points"]["level"]["value"])
        self.assertEqual(samples[key("vxhost_point_value", port="A", point="flag", unit="")],
                         1.0 if a["points"]["flag"]["value"] else 0.0)
        self.assertEqual(samples[key("vxhost_point_quality", port="A", point="level")], 0)
        # Never polled good: a quality, no value and no time.
        self.assertEqual(samples[key("vxhost_point_quality", port="B", point="never")], 2)
        self.assertNotIn(key("vxhost_point_value", port="B", point="never", unit="m"), samples)
        self.assertNotIn(key("vxhost_point_last_good_seconds", port="B", point="never"), samples)
        # The device gone, port A's points go stale at its next poll; the value and its time stay.
        self.sim.stop()
        stale = until(lambda: (lambda s: s[key("vxhost_point_quality", port="A", point="level")] == 1 and s)(parse(fetch(url)[2])[0]),
                      "port A's points stale")
        self.assertEqual(stale[level], samples[level])
        self.assertLessEqual(stale[key("vxhost_point_last_good_seconds", port="A", point="level")],
                             datetime.datetime.now().timestamp())

    def test_mqtt_counts(self):
        port = free_port()
        self.broker = subprocess.Popen(["mosquitto", "-p", str(port)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        url = self.start(port_section("A", 1, self.sim.device) + f"[mqtt]\nbroker = tcp://127.0.0.1:{port}\n",
                         "--http", "127.0.0.1:0")
        url = url if url.endswith("/metrics") else url + "metrics"
        # The poll record and the port's status, delivered once the broker is up.
        def delivered():
            samples, _ = parse(fetch(url)[2])
            return samples.get(key("vxhost_mqtt_delivered_total"), 0) >= 2 and samples
        samples = until(delivered, "two MQTT messages delivered")
        self.assertEqual(samples[key("vxhost_mqtt_dropped_total", reason="buffer full")], 0)
        self.assertEqual(samples[key("vxhost_mqtt_dropped_total", reason="offline")], 0)
        self.assertIn(key("vxhost_mqtt_waiting"), samples)


if __name__ == "__main__":
    unittest.main()
