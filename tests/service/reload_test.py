"""vxhost poll FILE reloads on SIGHUP: unchanged ports poll on, changed ports
start again with their new settings, removed ports stop, added ports start; a
file with a fault is refused and the running configuration kept.  With every
face on, reloads take nothing away that stays (a kept or changed port never
leaves a face), grow nothing, and every write queued on a changed port runs
on its successor or is answered."""

import json
import os
import re
import signal
import socket
import struct
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request

from prometheus_client.parser import text_string_to_metric_families

from vxrun import Lines, Sim, Vxhost, fetch, port_section
from watch import until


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


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"^VmRSS:\s+(\d+) kB", f.read(), re.M).group(1))


class ModbusClient:
    """Requests over one Modbus TCP connection; each answer is (function, data)."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.tid = 0

    def ask(self, unit, pdu):
        self.tid = (self.tid + 1) & 0xFFFF
        self.sock.sendall(struct.pack(">HHHB", self.tid, 0, len(pdu) + 1, unit) + pdu)
        head = self.recv(7)
        tid, _, length, _ = struct.unpack(">HHHB", head)
        body = self.recv(length - 1)
        assert tid == self.tid, (tid, self.tid)
        return body[0], body[1:]

    def recv(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise ConnectionError("the server closed the connection")
            data += chunk
        return data

    def read(self, unit):
        """0 for registers, else the exception code."""
        function, data = self.ask(unit, struct.pack(">BHH", 3, 0, 1))
        return 0 if function == 3 else data[0]

    def close(self):
        self.sock.close()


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


    def test_every_face_through_reloads(self):
        broker = free_port()
        mosquitto = subprocess.Popen(["mosquitto", "-p", str(broker)], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (mosquitto.terminate(), mosquitto.wait(5)))
        a, b = self.sim(), self.sim()
        self.addCleanup(lambda: b.proc.send_signal(signal.SIGCONT))

        def config(b_section="", timeout=2):
            return (port_section("A", 1, a.device) + port_section("B", 2, b.device, timeout=timeout) +
                    "web_writes = yes\n" + b_section +
                    f"[mqtt]\nbroker = tcp://127.0.0.1:{broker}\nwrites = A B\n"
                    f"[sparkplug]\nbroker = tcp://127.0.0.1:{broker}\nedge_node_id = gw\n"
                    "[modbus-tcp]\nlisten = 127.0.0.1:0\nwrite_timeout = 60\nwrite = B 3 station 1 address 3\n")

        self.write(config())
        # One malloc arena: its resident size follows what is allocated, not
        # which threads' arenas a reload's new threads happened to touch.
        self.host = Vxhost(self.conf, "--interval", "100", "--http", "127.0.0.1:0", "--metrics", "127.0.0.1:0",
                           env={"MALLOC_ARENA_MAX": "1"})
        web = self.host.wait_err(r"web view at (http://\S+/)").group(1)
        metrics = self.host.wait_err(r"metrics at (http://\S+)").group(1)
        token = self.host.wait_err(r"need the token (\S+):").group(1)
        modbus = int(self.host.wait_err(r"modbus-tcp: serving A unit 1, B unit 2 on 127\.0\.0\.1:(\d+)$").group(1))
        self.host.wait_err(r"vxhost: mqtt: connected to ")
        self.host.wait_err(r"sparkplug: connected to ")
        sub = subprocess.Popen(["mosquitto_sub", "-p", str(broker), "-t", "vxhost/+/write/result",
                                "-t", "spBv1.0/+/DBIRTH/#", "-t", "spBv1.0/+/DDEATH/#", "-F", "%t %p"],
                               stdout=subprocess.PIPE, text=True, errors="replace")
        self.addCleanup(lambda: (sub.terminate(), sub.wait(5)))
        seen = Lines(sub.stdout)
        self.host.wait_records(lambda rs: all(max(cycles(rs, p), default=0) >= 2 for p in "AB"), "polls of A and B")

        # A client reads the kept port A and the changed port B all along.
        answers = {1: {}, 2: {}}
        reading = threading.Event()
        reading.set()

        def read_on():
            client = ModbusClient(modbus)
            while reading.is_set():
                for unit in (1, 2):
                    code = client.read(unit)
                    answers[unit][code] = answers[unit].get(code, 0) + 1
            client.close()

        reader = threading.Thread(target=read_on, daemon=True)
        reader.start()
        applied = 0

        def reload(text, what):
            nonlocal applied
            self.write(text)
            self.host.reload()
            applied += 1
            self.host.err.wait_for(lambda lines: sum("reload applied" in l for l in lines) >= applied, "reload")
            line = [l for l in self.host.err.snapshot() if "reload applied" in l][-1]
            self.assertTrue(line.endswith("reload applied: " + what), line)

        # B changes on every reload: its old port leaves, a new one takes its place.
        # The least resident size over the 50 reloads before 500 and before
        # 2,000: what a reload keeps, without the buffers that come and go.
        rss = [None, None]
        for n in range(2000):
            reload(config(timeout=3 - n % 2), "changed: B")
            if 450 <= n < 500 or n >= 1950:
                k = 0 if n < 500 else 1
                rss[k] = min(rss_kb(self.host.proc.pid), rss[k] or 1 << 40)
        reading.clear()
        reader.join(30)
        # Neither port ever left the Modbus TCP server: no 0Ah for either (B's
        # new port, not yet polled, may answer 0Bh).
        self.assertEqual(set(answers[1]), {0}, answers)
        self.assertNotIn(0x0A, answers[2], answers)
        self.assertGreater(answers[2].get(0, 0), 0, answers)
        # Flat after the warm-up: 1,500 reloads add less than 64 kB, so not
        # even a small record stays behind for each (a sanitizer's own
        # bookkeeping grows with every allocation freed).
        if not os.environ.get("VX_SANITIZED"):
            self.assertLess(rss[1] - rss[0], 64, rss)
        # The web view and the metrics show both ports.
        self.assertEqual([p["port"] for p in json.loads(fetch(web + "api/ports")[2])], ["A", "B"])
        self.assertTrue(polls_of(fetch(metrics)[2], "B"))

        def web_write(port, into):
            request = urllib.request.Request(
                web + f"api/ports/{port}/write", method="POST", headers={"X-Vxhost-Token": token},
                data=json.dumps({"write": "word", "station": 1, "address": 3, "value": 5}).encode())
            try:
                with urllib.request.urlopen(request, timeout=60) as r:
                    into.append((r.status, json.loads(r.read())))
            except urllib.error.HTTPError as e:
                into.append((e.code, json.loads(e.read())))

        def mqtt_write(port, id_):
            subprocess.run(["mosquitto_pub", "-p", str(broker), "-q", "1", "-t", f"vxhost/{port}/write", "-m",
                            json.dumps({"id": id_, "write": "word", "station": 1, "address": 3, "value": 5})],
                           check=True)

        def mqtt_result(port, id_):
            lines = seen.wait_for(lambda ls: [l for l in ls if l.startswith(f"vxhost/{port}/write/result ") and
                                              json.loads(l.split(" ", 1)[1])["id"] == id_], "result " + id_)
            return json.loads(lines[0].split(" ", 1)[1])

        def queued_over_reload(sim, port, text, what, id_=None, modbus_write=False):
            """Writes of the web view, MQTT (with an id) and Modbus TCP queued on the port, its device
            stopped, over a reload."""
            sim.proc.send_signal(signal.SIGSTOP)
            time.sleep(0.5)  # the port's poll in progress now waits for its time-out
            web_answer, modbus_answer = [], []
            threads = [threading.Thread(target=web_write, args=(port, web_answer))]
            if modbus_write:
                def write_register():
                    client = ModbusClient(modbus)
                    modbus_answer.append(client.ask(2, struct.pack(">BHH", 6, 3, 5)))
                    client.close()
                threads.append(threading.Thread(target=write_register))
            for t in threads:
                t.start()
            if id_:
                mqtt_write(port, id_)
            time.sleep(1.0)  # the writes are queued behind the poll
            reload(text, what)
            sim.proc.send_signal(signal.SIGCONT)
            for t in threads:
                t.join(60)
            return web_answer[0], mqtt_result(port, id_) if id_ else None, modbus_answer[0] if modbus_answer else None

        # B's polls now wait long for a stopped device: writes queue behind them.
        reload(config(timeout=8), "changed: B")
        # The same plug-in and write rules: the queued writes run on the new port.
        web_answer, mqtt_answer, modbus_answer = queued_over_reload(b, "B", config(timeout=9), "changed: B",
                                                                    "carried", True)
        self.assertEqual(web_answer[0], 200, web_answer)
        self.assertEqual(web_answer[1]["result"], 1, web_answer)
        self.assertEqual(mqtt_answer["result"], 1, mqtt_answer)
        self.assertEqual(modbus_answer, (6, struct.pack(">HH", 3, 5)))
        # Another protocol option: the writes were checked by other rules and are not run.
        changed = config("sScanProtocolOption = 1\n", 9)
        web_answer, mqtt_answer, _ = queued_over_reload(b, "B", changed, "changed: B", "changed")
        self.assertEqual(web_answer, (503, {"error": "not run: the port changed"}))
        self.assertEqual((mqtt_answer["result"], mqtt_answer["error"]), (None, "not run: the port changed"))

        # An added port is born on Sparkplug, a removed one dies; the removed
        # port's writes are answered, its Modbus TCP unit is gone.
        c = self.sim()
        self.addCleanup(lambda: c.proc.send_signal(signal.SIGCONT))
        reload(changed + port_section("C", 3, c.device, timeout=8) + "web_writes = yes\n", "added: C")
        seen.wait_for(lambda ls: any(l.startswith("spBv1.0/vxhost/DBIRTH/gw/C ") for l in ls), "C's DBIRTH")
        web_answer, _, _ = queued_over_reload(c, "C", changed, "removed: C")
        self.assertEqual(web_answer, (503, {"error": "not run: the port was removed"}))
        seen.wait_for(lambda ls: any(l.startswith("spBv1.0/vxhost/DDEATH/gw/C ") for l in ls), "C's DDEATH")
        client = ModbusClient(modbus)
        self.assertEqual((client.read(1), client.read(3)), (0, 0x0A))
        client.close()
        self.assertEqual(self.host.stop(), 1)  # polls failed while the devices were stopped
        self.assertNotIn("serving  on", "\n".join(self.host.err.snapshot()))


if __name__ == "__main__":
    unittest.main()
