"""vxhost's Modbus TCP values after their device stops answering: with
`stale_after = 10` a unit's values are still served for 10 s from the last
good poll, then answer 0Bh; the unit's status block (holding registers from
60000) shows the line, the last result and the seconds since the last good
poll as they change.  Read with pymodbus and mbpoll."""

import os
import re
import signal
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
METHOD0 = STATUS + 10
STALE_AFTER = 10


def reg(k):
    return (k * 7 + 3) & 0xFF


class StaleAfter(unittest.TestCase):
    def setUp(self):
        self.sim = subprocess.Popen([VXSIM, "test", "--pty"], stdout=subprocess.PIPE, text=True)
        first = self.sim.stdout.readline().strip()
        self.assertTrue(first.startswith("PTY /dev/"), first)
        self.dir = "/tmp/vxhost-modbus-stale-%d" % os.getpid()
        os.makedirs(self.dir, exist_ok=True)
        conf = os.path.join(self.dir, "ports.conf")
        with open(conf, "w") as f:
            f.write(f"""[port A]
plugin = {PLUGIN}
line = {first[4:]} 9600 8N1
no = 1
MAX_TIME_OUT_READ = 1
scanMethod = 0,0,Regs,1,0,Q,0,0,0,4,0,0,0
[modbus-tcp]
listen = 127.0.0.1:0
stale_after = {STALE_AFTER}
""")
        self.host = subprocess.Popen([VXHOST, "poll", conf, "--interval", "50"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self.err = Lines(self.host.stderr)

        def serving():
            for line in self.err.snapshot():
                m = re.search(r"modbus-tcp: serving A unit 1 on 127\.0\.0\.1:(\d+)$", line)
                if m:
                    return int(m.group(1))
            return None

        self.port = until(serving, "the server's address")
        self.client = ModbusTcpClient("127.0.0.1", port=self.port, timeout=5)
        self.assertTrue(self.client.connect())

    def tearDown(self):
        self.client.close()
        self.host.send_signal(signal.SIGINT)
        self.host.wait(timeout=20)
        self.err.thread.join(5)
        if self.sim.poll() is None:
            self.sim.terminate()
        self.sim.wait()

    def status(self):
        r = self.client.read_holding_registers(STATUS, 14, slave=1)
        self.assertTrue(r.isError() and r.exception_code == 2, r)  # into the reserved registers
        line = self.client.read_holding_registers(STATUS, 2, slave=1)
        method = self.client.read_holding_registers(METHOD0, 4, slave=1)
        self.assertFalse(line.isError() or method.isError(), (line, method))
        return line.registers + method.registers  # line, methods, result, seconds, good, failed

    def test_values_held_for_stale_after_then_0Bh_and_the_status_block_follows(self):
        until(lambda: self.status()[2] == 1, "a good poll")
        line, methods, result, seconds, good, failed = self.status()
        self.assertEqual((line, methods, failed), (1, 1, 0))
        self.assertGreater(good, 0)
        self.assertLess(seconds, 5)
        code = subprocess.run([MBPOLL, "-m", "tcp", "-p", str(self.port), "-1", "-o", "2", "-a", "1", "-t", "4",
                               "-0", "-r", str(METHOD0), "-c", "4", "127.0.0.1"],
                              capture_output=True, text=True, timeout=20)
        self.assertEqual(code.returncode, 0, code.stdout + code.stderr)
        self.assertRegex(code.stdout, r"\[%d\]:\s+1\n" % METHOD0)

        self.sim.send_signal(signal.SIGSTOP)  # the device stops answering
        try:
            until(lambda: self.status()[2] not in (0, 1), "a failed poll", timeout=30)
            line, methods, result, seconds, good, failed = self.status()
            self.assertGreater(failed, 0)
            self.assertEqual(result, 1001)
            r = self.client.read_holding_registers(0, 4, slave=1)
            if seconds < STALE_AFTER - 2:  # still within stale_after: the last good values
                self.assertFalse(r.isError(), r)
                self.assertEqual(r.registers, [reg(k) for k in range(4)])
            # Then 0Bh, once the last good poll is stale_after old.
            until(lambda: self.client.read_holding_registers(0, 4, slave=1).isError(), "0Bh", timeout=60)
            r = self.client.read_holding_registers(0, 4, slave=1)
            self.assertEqual(r.exception_code, 0x0B, r)
            self.assertGreaterEqual(self.status()[3], STALE_AFTER - 1)
            # The status block is served throughout, its seconds counting on.
            self.assertGreater(self.status()[5], failed)
        finally:
            self.sim.send_signal(signal.SIGCONT)
        until(lambda: not self.client.read_holding_registers(0, 4, slave=1).isError(), "served again", timeout=60)
        self.assertLess(self.status()[3], 5)


if __name__ == "__main__":
    unittest.main(verbosity=2)
