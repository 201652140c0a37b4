"""vxhost serving a point list on Modbus TCP, read and written by pymodbus
and mbpoll: a float32 point in each word order holds the value the JSON
records show; a read that cuts a point, or takes in an address no point has,
answers exception 2; writes through points (functions 6, 16 and 5) reach the
simulated device, read back at once, and show in its next poll; with
`stale_after` a stopped device's points are still served, then answer 0Bh,
while the status block follows it.

One vxhost polls `vxsim test` (its registers k = 7k + 3; FLOAT cells 50 ..
53 hold registers 0 .. 3 as numbers).  The tests run in the order of their
names."""

import json
import os
import re
import signal
import struct
import subprocess
import unittest

from pymodbus.client import ModbusTcpClient

from watch import Lines, until

VXHOST = os.environ["VXHOST"]
MBPOLL = os.environ.get("MBPOLL", "mbpoll")
BIN = os.path.dirname(VXHOST)
VXSIM = os.path.join(BIN, "vxsim")
PLUGIN = os.path.normpath(os.path.join(BIN, "..", "plugins", "vxtest_a_driver.so"))
STATUS = 60000
STALE_AFTER = 8

POINTS = """name,buffer,address,type,scale,offset,unit,write,modbus
flow/abcd,FLOAT,51,float32,,0.3,m3/h,,hr:0
flow/cdab,FLOAT,51,float32,,0.3,m3/h,,hr:2:cdab
flow/badc,FLOAT,51,float32,,0.3,m3/h,,hr:4:badc
flow/dcba,FLOAT,51,float32,,0.3,m3/h,,hr:6:DCBA
flow/input,FLOAT,52,float32,2,,m3/h,,ir:0
setpoint,WORD,2,uint16,,,,word station=1 address=2,hr:20
level,WORD,5,float32,0.5,,%,word station=1 address=5,hr:30
relay,WORD,3,bool,,,,bit station=1 address=3,coil:0
status,WORD,4,bool,,,,,di:0
"""

ORDERS = {"abcd": (0, 1, 2, 3), "cdab": (2, 3, 0, 1), "badc": (1, 0, 3, 2), "dcba": (3, 2, 1, 0)}


def reg(k):
    return (k * 7 + 3) & 0xFF


def float_of(registers, order):
    """The float32 in two registers of that word order."""
    raw = struct.pack(">2H", *registers)
    return struct.unpack(">f", bytes(raw[ORDERS[order].index(i)] for i in range(4)))[0]


def single(value):
    return struct.unpack(">f", struct.pack(">f", value))[0]


def mbpoll(port, *args, values=()):
    run = subprocess.run([MBPOLL, "-m", "tcp", "-p", str(port), "-1", "-o", "2", "-a", "1", *args, "127.0.0.1",
                          *values], capture_output=True, text=True, timeout=20)
    return run.returncode, run.stdout + run.stderr


class Points(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = subprocess.Popen([VXSIM, "test", "--pty"], stdout=subprocess.PIPE, text=True)
        first = cls.sim.stdout.readline().strip()
        assert first.startswith("PTY /dev/"), first
        cls.dir = "/tmp/vxhost-modbus-points-%d" % os.getpid()
        os.makedirs(cls.dir, exist_ok=True)
        with open(os.path.join(cls.dir, "points.csv"), "w") as f:
            f.write(POINTS)
        conf = os.path.join(cls.dir, "ports.conf")
        with open(conf, "w") as f:
            f.write(f"""[port A]
plugin = {PLUGIN}
line = {first[4:]} 9600 8N1
no = 1
MAX_TIME_OUT_READ = 1
MAX_TIME_OUT_WRITE = 3
points = points.csv
scanMethod = 0,0,Regs,1,0,Q,0,0,0,10,0,0,0
scanMethod = 1,1,Fl,1,0,Q,0,0,50,4,0,0,0
[modbus-tcp]
listen = 127.0.0.1:0
stale_after = {STALE_AFTER}
""")
        cls.host = subprocess.Popen([VXHOST, "poll", conf, "--json", "--interval", "50"],
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        cls.out = Lines(cls.host.stdout)
        cls.err = Lines(cls.host.stderr)

        def serving():
            for line in cls.err.snapshot():
                m = re.search(r"modbus-tcp: serving A unit 1 on 127\.0\.0\.1:(\d+)$", line)
                if m:
                    return int(m.group(1))
            return None

        cls.port = until(serving, "the server's address: %s" % cls.err.snapshot())
        until(lambda: cls.point("flow/abcd") is not None and cls.point("status") is not None, "A's first cycle")

    @classmethod
    def tearDownClass(cls):
        if cls.host.poll() is None:
            cls.host.send_signal(signal.SIGINT)
            cls.host.wait(timeout=20)
        cls.out.thread.join(5)
        cls.err.thread.join(5)
        cls.sim.send_signal(signal.SIGCONT)
        cls.sim.terminate()
        cls.sim.wait()

    def setUp(self):
        self.client = ModbusTcpClient("127.0.0.1", port=self.port, timeout=5)
        self.assertTrue(self.client.connect())

    def tearDown(self):
        self.client.close()

    @classmethod
    def point(cls, name, since=0):
        """The point's value in the latest record that shows it (of the records from `since` on)."""
        for line in reversed(cls.out.snapshot()[since:]):
            if line.startswith("{"):
                p = json.loads(line).get("points", {}).get(name)
                if p is not None:
                    return p["value"]
        return None

    def holding(self, address, count):
        r = self.client.read_holding_registers(address, count, slave=1)
        self.assertFalse(r.isError(), r)
        return r.registers

    def test_1_a_float32_in_each_word_order_holds_the_records_value(self):
        value = self.point("flow/abcd")
        self.assertAlmostEqual(value, reg(1) + 0.3, places=5)
        words = self.holding(0, 8)
        for k, order in enumerate(["abcd", "cdab", "badc", "dcba"]):
            with self.subTest(order=order):
                self.assertEqual(self.point("flow/" + order), value)
                self.assertEqual(float_of(words[2 * k:2 * k + 2], order), single(value))
        # Each order's registers differ: the value's four bytes all do.
        self.assertEqual(len({tuple(words[k:k + 2]) for k in range(0, 8, 2)}), 4)
        r = self.client.read_input_registers(0, 2, slave=1)
        self.assertFalse(r.isError(), r)
        self.assertEqual(float_of(r.registers, "abcd"), single(self.point("flow/input")))
        self.assertEqual(self.point("flow/input"), 2 * reg(2))

        # mbpoll: -B for the high word first; without it, the low word first.
        for address, flags in ((0, ["-B"]), (2, [])):
            code, text = mbpoll(self.port, "-t", "4:float", *flags, "-0", "-r", str(address))
            self.assertEqual(code, 0, text)
            self.assertRegex(text, r"\[%d\]:\s+10\.3\b" % address)

        # Whole numbers, bools on a coil and a discrete input.
        self.assertEqual(self.holding(20, 1), [self.point("setpoint")])
        self.assertEqual(self.point("level"), reg(5) * 0.5)
        self.assertEqual(float_of(self.holding(30, 2), "abcd"), reg(5) * 0.5)
        self.assertEqual(self.client.read_coils(0, 1, slave=1).bits[0], True)
        self.assertEqual(self.client.read_discrete_inputs(0, 1, slave=1).bits[0], True)

    def test_2_a_read_across_a_point_or_a_gap_is_exception_2(self):
        cases = [
            lambda: self.client.read_holding_registers(1, 2, slave=1),    # flow/abcd's second half, flow/cdab's first
            lambda: self.client.read_holding_registers(0, 1, slave=1),    # half of flow/abcd
            lambda: self.client.read_holding_registers(31, 1, slave=1),   # level's low word
            lambda: self.client.read_holding_registers(0, 10, slave=1),   # 8 .. 9 are no point's
            lambda: self.client.read_input_registers(1, 1, slave=1),
            lambda: self.client.read_coils(0, 2, slave=1),
            lambda: self.client.write_register(0, 1, slave=1),           # half a float
            lambda: self.client.write_registers(0, [0, 0], slave=1),     # a read-only point
            lambda: self.client.write_coil(1, True, slave=1),            # no point's
        ]
        for i, call in enumerate(cases):
            with self.subTest(case=i):
                r = call()
                self.assertTrue(r.isError(), r)
                self.assertEqual(r.exception_code, 2, r)
        code, text = mbpoll(self.port, "-t", "4", "-0", "-r", "1", "-c", "2")
        self.assertIn("Illegal data address", text)

    def test_3_writes_through_points_reach_the_device_and_read_back(self):
        since = len(self.out.snapshot())
        # Function 6 through mbpoll to a uint16.
        code, text = mbpoll(self.port, "-t", "4", "-0", "-r", "20", values=["99"])
        self.assertEqual(code, 0, text)
        self.assertEqual(self.holding(20, 1), [99])  # at once, before the next poll
        until(lambda: self.point("setpoint", since) == 99, "a poll that reads 99")

        # Function 16 through pymodbus to a float32 on a WORD cell of scale 0.5: 21.0 is raw 42.
        r = self.client.write_registers(30, list(struct.unpack(">2H", struct.pack(">f", 21.0))), slave=1)
        self.assertFalse(r.isError(), r)
        self.assertEqual(float_of(self.holding(30, 2), "abcd"), 21.0)
        until(lambda: self.point("level", since) == 21.0, "a poll that reads 21")
        records = [json.loads(line) for line in self.out.snapshot()[since:] if line.startswith("{")]
        self.assertIn(42, [r["value"] for r in records if "write" in r and r.get("address") == 5], records[-3:])

        # Function 5 to a coil: the relay off.
        r = self.client.write_coil(0, False, slave=1)
        self.assertFalse(r.isError(), r)
        self.assertEqual(self.client.read_coils(0, 1, slave=1).bits[0], False)
        until(lambda: self.point("relay", since) is False, "a poll that reads the relay off")
        since = len(self.out.snapshot())
        r = self.client.write_coils(0, [True], slave=1)  # function 15
        self.assertFalse(r.isError(), r)
        until(lambda: self.point("relay", since) is True, "a poll that reads the relay on")

        # What the rules refuse: 3.
        r = self.client.write_registers(30, list(struct.unpack(">2H", struct.pack(">f", -1.0))), slave=1)
        self.assertTrue(r.isError() and r.exception_code == 3, r)

    def test_4_stale_after_holds_then_0Bh_and_the_status_block_follows(self):
        def status():
            line = self.holding(STATUS, 2)
            methods = [self.holding(STATUS + 10 + 4 * m, 4) for m in range(2)]
            return line, methods

        until(lambda: status()[1][1][0] == 1, "a good poll of the floats")
        self.sim.send_signal(signal.SIGSTOP)  # the device stops answering
        try:
            until(lambda: status()[1][1][0] not in (0, 1), "a failed poll", timeout=30)
            line, methods = status()
            self.assertEqual(line, [1, 2])
            self.assertEqual(methods[1][0], 1001)
            r = self.client.read_holding_registers(0, 2, slave=1)
            if methods[1][1] < STALE_AFTER - 2:  # still within stale_after: the last good value
                self.assertFalse(r.isError(), r)
                self.assertEqual(float_of(r.registers, "abcd"), single(reg(1) + 0.3))
            until(lambda: self.client.read_holding_registers(0, 2, slave=1).isError(), "0Bh", timeout=60)
            r = self.client.read_holding_registers(0, 2, slave=1)
            self.assertEqual(r.exception_code, 0x0B, r)
            self.assertGreaterEqual(status()[1][1][1], STALE_AFTER - 1)
            code, text = mbpoll(self.port, "-t", "4:float", "-B", "-0", "-r", "0")
            self.assertIn("Target device failed to respond", text)
            # A read that also cuts a point is 2 still.
            self.assertEqual(self.client.read_holding_registers(1, 2, slave=1).exception_code, 2)
        finally:
            self.sim.send_signal(signal.SIGCONT)
        until(lambda: not self.client.read_holding_registers(0, 2, slave=1).isError(), "served again", timeout=60)
        self.assertLess(status()[1][1][1], 5)


class WriteLines(unittest.TestCase):
    def test_a_port_that_serves_points_takes_no_write_lines(self):
        d = "/tmp/vxhost-modbus-points-w-%d" % os.getpid()
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, "points.csv"), "w") as f:
            f.write(POINTS)
        sim = subprocess.Popen([VXSIM, "test", "--pty"], stdout=subprocess.PIPE, text=True)
        self.addCleanup(sim.wait)
        self.addCleanup(sim.terminate)
        first = sim.stdout.readline().strip()
        self.assertTrue(first.startswith("PTY /dev/"), first)
        conf = os.path.join(d, "ports.conf")
        with open(conf, "w") as f:
            f.write(f"""[port A]
plugin = {PLUGIN}
line = {first[4:]} 9600 8N1
no = 1
points = points.csv
scanMethod = 0,0,Regs,1,0,Q,0,0,0,10,0,0,0
scanMethod = 1,1,Fl,1,0,Q,0,0,50,4,0,0,0
[modbus-tcp]
listen = 127.0.0.1:0
write = A 100 station 1 address 2
""")
        run = subprocess.run([VXHOST, "poll", conf, "--count", "1"], capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 2, run.stderr)
        self.assertIn("vxhost: modbus-tcp: port A serves its points (their modbus column): its registers take "
                      "writes through the points' write column, not 'write' lines (line 10)", run.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
