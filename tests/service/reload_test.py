"""vxhost poll FILE reloads on SIGHUP: unchanged ports poll on, changed ports
start again with their new settings, removed ports stop, added ports start; a
file with a fault is refused and the running configuration kept."""

import json
import os
import socket
import subprocess
import tempfile
import unittest

from prometheus_client.parser import text_string_to_metric_families

from vxrun import Lines, Sim, Vxhost, fetch, port_section


def polls_of(metrics_text, port):
    """vxhost_polls_total of the port: {(method, code): value}."""
    found = {}
    for family in text_string_to_metric_families(metrics_text):
        for s in family.samples:
            if s.name == "vxhost_polls_total" and s.labels["port"] == port:
                found[(s.labels["method"], s.labels["code"])] = s.value
    return found


def cycles(records, port, method=0):
    return [r["cycle"] for r in records if r["port"] == port and r["method"] == method]


class ReloadTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.conf = os.path.join(self.dir.name, "ports.conf")
        self.sims = []
        self.host = None

    def tearDown(self):
        if self.host:
            self.host.stop()
        for s in self.sims:
            s.stop()
        self.dir.cleanup()

    def sim(self):
        self.sims.append(Sim())
        return self.sims[-1]

    def write(self, text):
        # Written beside and renamed, as an editor saves: a reload never reads half a file.
        with open(self.conf + ".new", "w") as f:
            f.write(text)
        os.replace(self.conf + ".new", self.conf)

    def test_each_port_follows_its_own_section(self):
        a, b, c, c2, e = (self.sim() for _ in range(5))
        self.write(port_section("A", 1, a.device) + port_section("B", 2, b.device) +
                   port_section("C", 3, c.device) + port_section("E", 4, e.device))
        self.host = Vxhost(self.conf, "--interval", "100", "--http", "127.0.0.1:0")
        web = self.host.wait_err(r"web view at (http://\S+/)").group(1)
        self.host.wait_records(lambda rs: all(max(cycles(rs, p), default=0) >= 2 for p in "ABCE"),
                               "two cycles of every port")
        a_before = polls_of(fetch(web + "metrics")[2], "A")[("0", "1")]

        # B gains a scan method, C moves to another line, E goes, and D takes
        # E's line (which E must have let go of first).
        self.write(port_section("A", 1, a.device) + port_section("B", 2, b.device, methods=2) +
                   port_section("C", 3, c2.device) + port_section("D", 5, e.device))
        self.host.reload()
        self.host.wait_err(r"vxhost: reload applied: changed: B, C; added: D; removed: E$")
        c_seen = max(cycles(self.host.records(), "C"))
        c.stop()  # C's old line goes away: only the new one can answer now
        self.host.wait_records(
            lambda rs: any(r["port"] == "B" and r["method"] == 1 and r["result"] == 1 for r in rs) and
            any(r["port"] == "D" and r["result"] == 1 for r in rs) and
            any(r["port"] == "C" and r["result"] == 1 and r["cycle"] > c_seen + 3 for r in rs),
            "polls of the added scan method, the added port and the moved port")

        # The web view and the metrics follow the new set.
        ports = json.loads(fetch(web + "api/ports")[2])
        self.assertEqual([p["port"] for p in ports], ["A", "B", "C", "D"])
        self.assertEqual(ports[2]["device"], c2.device)
        self.assertEqual(len(ports[1]["methods"]), 2)
        text = fetch(web + "metrics")[2]
        self.assertEqual(polls_of(text, "E"), {})
        self.assertGreaterEqual(polls_of(text, "A")[("0", "1")], a_before)  # not started again

        self.assertEqual(self.host.stop(), 0)
        records = self.host.records()
        # A polled on without a gap: its cycles follow each other, and it
        # stored its values once (a port started again stores them anew).
        a_cycles = cycles(records, "A")
        self.assertEqual(a_cycles, list(range(1, len(a_cycles) + 1)))
        self.assertEqual([bool(r["values"]) for r in records if r["port"] == "A"], [True] + [False] * (len(a_cycles) - 1))
        # C was started again: it stored its values anew, its cycles counted on.
        c_records = [r for r in records if r["port"] == "C"]
        self.assertGreaterEqual(sum(1 for r in c_records if r["values"]), 2)
        self.assertEqual(cycles(records, "C"), list(range(1, len(c_records) + 1)))
        err = "\n".join(self.host.err.snapshot())
        self.assertRegex(err, r"vxhost:   port B #1 Registers Q: \d+ poll\(s\)")
        self.assertRegex(err, r"vxhost:   port D #0 Registers Q: \d+ poll\(s\)")

    def test_a_faulty_file_is_refused_and_the_ports_poll_on(self):
        a = self.sim()
        good = port_section("A", 1, a.device)
        self.write(good)
        self.host = Vxhost(self.conf, "--interval", "100", "--metrics", "127.0.0.1:0")
        metrics = self.host.wait_err(r"metrics at (http://\S+)").group(1)
        faults = [
            (good + "scanMethod = 1,0,Registers,1,0,Q,0,0,0,4,0,0\n",
             ":7: scanMethod needs 13 comma-separated fields, got 12"),
            (good.replace("plugin = ", "plugin = /nonexistent/"), ":2: "),
            (good + "[port B]\nplugin = x\nline = /dev/null 9600 8N1\nno = 1\n", ":"),
        ]
        for text, where in faults:
            with self.subTest(where=where):
                seen = max(cycles(self.host.records(), "A"), default=0)
                refused = self.host.count_err("reload refused")
                self.write(text)
                self.host.reload()
                self.host.err.wait_for(lambda lines: sum("reload refused" in l for l in lines) > refused, "a refusal")
                line = [l for l in self.host.err.snapshot() if "reload refused" in l][-1]
                self.assertTrue(line.startswith("vxhost: reload refused, the running configuration is kept: " +
                                                self.conf + where), line)
                self.host.wait_records(lambda rs: max(cycles(rs, "A"), default=0) > seen + 2, "A polling on")
        self.write(good)
        self.host.reload()
        self.host.wait_err(r"reload applied: no port changed")
        reloads = {s.labels["result"]: s.value for f in text_string_to_metric_families(fetch(metrics)[2])
                   for s in f.samples if s.name == "vxhost_reloads_total"}
        self.assertEqual(reloads, {"applied": 1, "refused": len(faults)})
        self.assertEqual(self.host.stop(), 0)

    def test_the_publisher_follows_an_added_port(self):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        broker = subprocess.Popen(["mosquitto", "-p", str(port)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (broker.terminate(), broker.wait(5)))
        a, d = self.sim(), self.sim()
        mqtt = f"[mqtt]\nbroker = tcp://127.0.0.1:{port}\nwrites = A\n"
        self.write(port_section("A", 1, a.device) + mqtt)
        self.host = Vxhost(self.conf, "--interval", "100")
        self.host.wait_err(r"vxhost: mqtt: connected to ")
        sub = subprocess.Popen(["mosquitto_sub", "-p", str(port), "-v", "-t", "vxhost/#"], stdout=subprocess.PIPE,
                               text=True)
        self.addCleanup(lambda: (sub.terminate(), sub.wait(5)))
        seen = Lines(sub.stdout)
        seen.wait_for(lambda lines: any(l.startswith("vxhost/A/records ") for l in lines), "a record of port A")
        self.write(port_section("A", 1, a.device) + port_section("D", 2, d.device) + mqtt)
        self.host.reload()
        self.host.wait_err(r"reload applied: added: D$")
        subprocess.run(["mosquitto_pub", "-p", str(port), "-t", "vxhost/D/write", "-m",
                        '{"id":"r1","write":"word","station":1,"address":3,"value":7}'], check=True)
        result = seen.wait_for(lambda lines: [l for l in lines if l.startswith("vxhost/D/write/result ")],
                               "the write's result")[0]
        # Subscribed to, and answered by the rules of its [mqtt] section (which names A only).
        answer = json.loads(result.split(" ", 1)[1])
        self.assertEqual((answer["id"], answer["port"], answer["result"], answer["error"]),
                         ("r1", "D", None, "writes from the broker are not enabled for port D"))
        seen.wait_for(lambda lines: any(l.startswith("vxhost/D/status ") for l in lines), "port D's status")
        self.assertEqual(self.host.stop(), 0)


if __name__ == "__main__":
    unittest.main()
