"""vxhost as a Modbus TCP gateway, tried with two independent clients, mbpoll
and pymodbus: they read what the JSON records show, get exception 2 for
addresses no scan method stores and 0Bh for a device that does not answer,
make a mapped write that the next poll shows, and a flood of malformed frames
and connections leaves polling untouched.

One vxhost serves the whole class: port A polls `vxsim test` (its registers
k = 7k + 3), port B asks a station that never answers, port C polls a
simulated SATEC meter (frozen values) whose plug-in refuses the kind of C's
mapped write.  The tests run in the
order of their names."""

import json
import os
import re
import signal
import socket
import struct
import subprocess
import time
import unittest

from pymodbus.client import ModbusTcpClient

from watch import Lines, until

VXHOST = os.environ["VXHOST"]
MBPOLL = os.environ.get("MBPOLL", "mbpoll")
BIN = os.path.dirname(VXHOST)
VXSIM = os.path.join(BIN, "vxsim")
PLUGIN = os.path.normpath(os.path.join(BIN, "..", "plugins", "vxtest_a_driver.so"))
SATEC = os.path.normpath(os.path.join(BIN, "..", "plugins", "satec_driver.so"))
DWORD_BASE = 32768


def reg(k):
    return (k * 7 + 3) & 0xFF


def mbpoll(port, *args, values=()):
    run = subprocess.run([MBPOLL, "-m", "tcp", "-p", str(port), "-1", "-o", "2", *args, "127.0.0.1", *values],
                         capture_output=True, text=True, timeout=20)
    return run.returncode, run.stdout + run.stderr


def mbpoll_values(text):
    return {int(a): float(v) for a, v in re.findall(r"^\[(\d+)\]:\s+(\S+)$", text, re.M)}


class Gateway(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sims = []
        ptys = []
        for model in (["test"], ["test"], ["satec", "--form", "modbus", "--frozen"]):
            sim = subprocess.Popen([VXSIM, *model, "--pty"], stdout=subprocess.PIPE, text=True)
            cls.sims.append(sim)
            first = sim.stdout.readline().strip()
            assert first.startswith("PTY /dev/"), first
            ptys.append(first[4:])
        cls.dir = "/tmp/vxhost-modbus-%d" % os.getpid()
        os.makedirs(cls.dir, exist_ok=True)
        cls.conf = os.path.join(cls.dir, "ports.conf")
        with open(cls.conf, "w") as f:
            f.write(f"""[port A]
plugin = {PLUGIN}
line = {ptys[0]} 9600 8N1
no = 1
MAX_TIME_OUT_READ = 3
MAX_TIME_OUT_WRITE = 3
scanMethod = 0,0,Regs,1,0,Q,0,0,0,10,0,0,0
scanMethod = 1,2,Dw,1,0,Q,0,0,100,4,0,0,0
scanMethod = 2,1,Fl,1,0,Q,0,0,50,4,0,0,0
[port B]
plugin = {PLUGIN}
line = {ptys[1]} 9600 8N1
no = 2
MAX_TIME_OUT_READ = 1
scanMethod = 0,0,Silent,2,0,Q,0,0,0,4,0,0,0
[port C]
plugin = {SATEC}
line = {ptys[2]} 9600 8N1
no = 3
MAX_TIME_OUT_READ = 2
MAX_TIME_OUT_WRITE = 2
sScanProtocolOption = 1
scanMethod = 0,0,Meter,1,0,DATA,0,0,0,10,0,0,0
[modbus-tcp]
listen = 127.0.0.1:0
max_clients = 8
idle_timeout = 1
write = A 2-3 station 1 address 2
write = C 0 station 1 address 0x0010 kind NOPE
""")
        cls.host = subprocess.Popen([VXHOST, "poll", cls.conf, "--json", "--interval", "50"],
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        cls.out = Lines(cls.host.stdout)
        cls.err = Lines(cls.host.stderr)

        def serving():
            for line in cls.err.snapshot():
                m = re.search(r"modbus-tcp: serving A unit 1, B unit 2, C unit 3 on 127\.0\.0\.1:(\d+)$", line)
                if m:
                    return int(m.group(1))
            return None

        cls.port = until(serving, "the server's address: %s" % cls.err.snapshot())
        # Every scan method of A has been polled once.
        until(lambda: {r["method"] for r in cls.records("A")} == {0, 1, 2}, "A's first cycle")

    @classmethod
    def tearDownClass(cls):
        cls.host.send_signal(signal.SIGINT)
        cls.host.wait(timeout=20)
        cls.out.thread.join(5)
        cls.err.thread.join(5)
        for sim in cls.sims:
            sim.terminate()
            sim.wait()

    def setUp(self):
        self.client = ModbusTcpClient("127.0.0.1", port=self.port, timeout=5)
        self.assertTrue(self.client.connect())

    def tearDown(self):
        self.client.close()

    @classmethod
    def records(cls, port, kind="method"):
        out = []
        for line in cls.out.snapshot():
            if line.startswith("{"):
                r = json.loads(line)
                if r.get("port") == port and kind in r:
                    out.append(r)
        return out

    def latest(self, buffer, address, port="A"):
        """The value of a cell in the port's latest record that shows it."""
        for r in reversed(self.records(port)):
            for v in r["values"]:
                if v["buffer"] == buffer and v["address"] == address:
                    return v["value"]
        return None

    def test_1_reads_show_what_the_records_show(self):
        code, text = mbpoll(self.port, "-a", "1", "-t", "4", "-0", "-r", "0", "-c", "10")
        self.assertEqual(code, 0, text)
        words = mbpoll_values(text)
        self.assertEqual(words, {k: reg(k) for k in range(10)})
        self.assertEqual(words, {k: self.latest("WORD", k) for k in range(10)})

        # DWORD cell N at input registers 32768 + 2N, high word first (mbpoll -B).
        code, text = mbpoll(self.port, "-a", "1", "-t", "3:int", "-B", "-0", "-r", str(DWORD_BASE + 200), "-c", "4")
        self.assertEqual(code, 0, text)
        dwords = mbpoll_values(text)
        self.assertEqual(dwords, {DWORD_BASE + 200 + 2 * k: self.latest("DWORD", 100 + k) for k in range(4)})
        self.assertEqual(list(dwords.values()), [reg(k) for k in range(4)])

        # FLOAT cell N at input registers 2N: IEEE 754 single precision.
        r = self.client.read_input_registers(100, 8, slave=1)
        self.assertFalse(r.isError(), r)
        floats = struct.unpack(">4f", struct.pack(">8H", *r.registers))
        self.assertEqual(list(floats), [self.latest("FLOAT", 50 + k) for k in range(4)])
        self.assertEqual(list(floats), [float(reg(k)) for k in range(4)])

        # The meter as its plug-in stored it.
        until(lambda: self.records("C"), "C's first poll")
        r = self.client.read_holding_registers(0, 10, slave=3)
        self.assertFalse(r.isError(), r)
        self.assertEqual(r.registers, [self.latest("WORD", k, "C") for k in range(10)])

        # Coils and discrete inputs: a WORD cell that is not 0 is on.
        r = self.client.read_discrete_inputs(0, 10, slave=1)
        self.assertFalse(r.isError(), r)
        self.assertEqual(r.bits[:10], [True] * 10)
        self.assertFalse(self.client.read_coils(0, 10, slave=1).isError())

    def test_2_unmapped_and_stale_addresses_answer_exceptions(self):
        cases = [
            (lambda: self.client.read_holding_registers(10, 1, slave=1), 2),   # no scan method stores WORD 10
            (lambda: self.client.read_holding_registers(8, 4, slave=1), 2),    # a range that runs past it
            (lambda: self.client.read_input_registers(0, 2, slave=1), 2),      # FLOAT 0
            (lambda: self.client.read_holding_registers(0, 4, slave=2), 0x0B),  # port B's device never answers
            (lambda: self.client.read_discrete_inputs(0, 1, slave=2), 0x0B),
            (lambda: self.client.read_holding_registers(0, 1, slave=7), 0x0A),  # no port has unit 7
            (lambda: self.client.write_register(5, 1, slave=1), 2),             # no write line maps it
            (lambda: self.client.write_registers(3, [1, 2], slave=1), 2),       # 4 is not mapped
            (lambda: self.client.write_register(2, 1, slave=2), 2),
            (lambda: self.client.write_coil(0, True, slave=1), 1),              # no bit writes
            (lambda: self.client.write_register(0, 5, slave=3), 4),             # the plug-in refuses the kind
        ]
        for i, (call, code) in enumerate(cases):
            with self.subTest(case=i):
                r = call()
                self.assertTrue(r.isError(), r)
                self.assertEqual(r.exception_code, code, r)
        failed = until(lambda: self.records("C", "write"), "C's write record")
        self.assertEqual(failed[0]["result"], 2006)
        self.assertIn("Write Command Error", failed[0]["error"])
        code, text = mbpoll(self.port, "-a", "1", "-t", "4", "-0", "-r", "10")
        self.assertIn("Illegal data address", text)
        code, text = mbpoll(self.port, "-a", "2", "-t", "4", "-0", "-r", "0")
        self.assertIn("Target device failed to respond", text)

    def test_3_a_mapped_write_shows_in_the_next_poll(self):
        answered = time.time()
        r = self.client.write_register(2, 99, slave=1)
        self.assertFalse(r.isError(), r)
        # The write's own record, then a poll after it that reads 99.
        writes = until(lambda: [w for w in self.records("A", "write") if w["address"] == 2], "the write record")
        self.assertEqual(writes[0]["value"], 99)
        self.assertEqual(writes[0]["result"], 1)
        until(lambda: self.latest("WORD", 2) == 99, "a poll that reads 99")
        r = self.client.read_holding_registers(2, 1, slave=1)
        self.assertEqual(r.registers, [99])

        # Function 16 through pymodbus, function 6 through mbpoll.
        r = self.client.write_registers(2, [40, 41], slave=1)
        self.assertFalse(r.isError(), r)
        until(lambda: self.latest("WORD", 2) == 40 and self.latest("WORD", 3) == 41, "40 and 41")
        code, text = mbpoll(self.port, "-a", "1", "-t", "4", "-0", "-r", "3", values=["0"])
        self.assertEqual(code, 0, text)
        until(lambda: self.latest("WORD", 3) == 0, "a poll that reads 0")
        until(lambda: self.client.read_discrete_inputs(2, 2, slave=1).bits[:2] == [True, False], "bit 3 off")
        self.assertGreater(time.time(), answered)

    def test_4_a_flood_of_connections_and_malformed_frames_leaves_polling_untouched(self):
        garbage = [
            b"\x00\x01\x00\x01\x00\x06\x01\x03\x00\x00\x00\x01",  # protocol id 1
            b"\x00\x01\x00\x00\x00\x00\x01",                      # length 0
            b"\x00\x01\x00\x00\x01\x2c\x01\x03",                  # length 300
            b"\x00\x01\x00\x00\x00\x04\x01\x03\x00\x00",          # a read without its quantity
            b"\xff" * 64,
            os.urandom(300),
        ]
        start = time.time()
        held = [socket.create_connection(("127.0.0.1", self.port)) for _ in range(12)]
        # More than max_clients = 8: each of the last evicts the one idle
        # longest, the others are closed after idle_timeout without a request.
        for s in held:
            s.settimeout(5)
            self.assertEqual(s.recv(16), b"")
            s.close()
        for _ in range(25):
            for frame in garbage:
                with socket.create_connection(("127.0.0.1", self.port), timeout=5) as s:
                    try:
                        s.sendall(frame)
                        s.recv(16)
                    except OSError:
                        pass
            # Half a frame, then gone.
            with socket.create_connection(("127.0.0.1", self.port)) as s:
                s.sendall(b"\x00\x01\x00\x00\x00\x06\x01")
        end = time.time()

        # The server still answers, and A polled on, every poll good, without a gap.
        self.client.close()
        self.assertTrue(self.client.connect())
        r = self.client.read_holding_registers(0, 2, slave=1)
        self.assertFalse(r.isError(), r)
        self.assertEqual(r.registers, [reg(0), reg(1)])
        polls = [p for p in self.records("A") if start <= self.epoch(p["time"]) <= end]
        self.assertTrue(polls)
        self.assertTrue(all(p["result"] == 1 for p in polls), [p for p in polls if p["result"] != 1][:3])
        times = [self.epoch(p["time"]) for p in polls]
        self.assertLess(max(b - a for a, b in zip([start] + times, times + [end])), 2.0)

    @staticmethod
    def epoch(text):
        # "2026-12-25T13:23:30.985+00:00"
        from datetime import datetime
        return datetime.fromisoformat(text).timestamp()

    def test_5_a_reload_serves_the_changed_port_anew(self):
        # B now asks the station its device is: after SIGHUP its unit serves the new port's values.
        with open(self.conf) as f:
            text = f.read()
        with open(self.conf, "w") as f:
            f.write(text.replace("scanMethod = 0,0,Silent,2,0,Q,0,0,0,4,0,0,0", "scanMethod = 0,0,Found,1,0,Q,0,0,0,4,0,0,0"))
        self.host.send_signal(signal.SIGHUP)
        until(lambda: any("reload applied: changed: B" in line for line in self.err.snapshot()), "the reload")
        until(lambda: self.records("B") and self.records("B")[-1]["result"] == 1, "B's first good poll")
        # The wait may have passed idle_timeout (1 s): the server has closed
        # the connection setUp made, as it should; a new one reads.
        self.client.close()
        self.assertTrue(self.client.connect())
        r = self.client.read_holding_registers(0, 4, slave=2)
        self.assertFalse(r.isError(), r)
        self.assertEqual(r.registers, [reg(k) for k in range(4)])
        r = self.client.read_holding_registers(0, 2, slave=1)  # A polled on, served throughout
        self.assertEqual(r.registers, [reg(0), reg(1)])

    def test_6_the_end_shows_what_was_served(self):
        self.host.send_signal(signal.SIGINT)
        self.host.wait(timeout=20)
        self.out.thread.join(5)
        self.err.thread.join(5)
        text = "\n".join(self.err.snapshot())
        m = re.search(r"modbus-tcp: (\d+) request\(s\) answered \((\d+) with an exception, (\d+) write\(s\)\), "
                      r"(\d+) connection\(s\), (\d+) evicted for new ones, (\d+) refused \(max_clients 8\), "
                      r"(\d+) closed for a malformed frame, (\d+) for the frame time-out, (\d+) for the idle time-out",
                      text)
        self.assertTrue(m, text)
        requests, exceptions, writes, connections, evicted, refused, malformed, unfinished, idle = map(int, m.groups())
        self.assertGreaterEqual(malformed, 25 * 4)  # the garbage that reached a whole header
        self.assertGreaterEqual(evicted, 4)
        self.assertEqual(refused, 0)  # no connection waited for a write when a new one came
        self.assertGreaterEqual(idle, 8)
        self.assertEqual(writes, 4)  # the mapped writes (one failed); the unmapped ones never went out
        self.assertGreater(requests, exceptions)


if __name__ == "__main__":
    unittest.main(verbosity=2)
