"""The service's journal: vxhost run as vxhost@.service runs it (its ExecStart, its standard
output), with standard error as the journal's stream, logs events, each line with its level,
and no poll or value: the start, a scan method failing, a write from a Modbus TCP client, a
client refused, a reload and the scan method ok again, the summary."""

import os
import re
import signal
import socket
import struct
import subprocess
import unittest

from vxrun import PLUGIN, WAIT, Lines, SimCase, unit_command, unit_settings


def write_register(port, register, value):
    """Function 6 to unit 1; the reply (an echo of the request, or an exception)."""
    with socket.create_connection(("127.0.0.1", port), timeout=WAIT) as s:
        s.sendall(struct.pack(">HHHBBHH", 1, 0, 6, 1, 6, register, value))
        return s.recv(260)


class JournalTest(SimCase):
    conf_name = "plant.conf"

    def write_conf(self, silent_station):
        with open(self.conf, "w") as f:
            f.write(f"""[port A]
plugin = {PLUGIN}
line = {self.sim.device} 9600 8N1
no = 1
MAX_TIME_OUT_READ = 1
MAX_TIME_OUT_WRITE = 2
scanMethod = 0,0,Registers,1,0,Q,0,0,0,4,0,0,0
scanMethod = 1,0,Second,{silent_station},0,Q,0,0,10,4,0,0,0
[modbus-tcp]
listen = 127.0.0.1:0
max_clients = 1
write = A 2-3 station 1 address 2
""")

    def test_events_with_their_levels_and_no_values(self):
        self.write_conf(silent_station=2)  # no device answers station 2
        stdout_to_journal = unit_settings()["Service"].get("StandardOutput", ["journal"])[-1] != "null"
        r, w = os.pipe()
        st = os.fstat(w)
        env = dict(os.environ, JOURNAL_STREAM=f"{st.st_dev}:{st.st_ino}")
        self.proc = subprocess.Popen(unit_command(self.conf), env=env, stdout=w if stdout_to_journal else subprocess.DEVNULL,
                                     stderr=w)
        os.close(w)
        journal = Lines(os.fdopen(r))

        def seen(pattern):
            rx = re.compile(pattern)
            return journal.wait_for(lambda lines: next((m for l in lines if (m := rx.match(l))), None), repr(pattern))

        seen(rf"<5>vxhost: started \(version [0-9.]+\): polling 1 port\(s\) of {re.escape(self.conf)}$")
        seen(r"<6>vxhost: port A \(no 1\): .* vxtest_a_driver.so: .*, 2 scan method\(s\)$")
        seen(r"<4>vxhost: port A #1 Second Q: failing: 1001 time-out$")
        port = int(seen(r"<6>vxhost: modbus-tcp: serving A unit 1 on 127\.0\.0\.1:(\d+)$").group(1))

        self.assertEqual(write_register(port, 2, 7)[7], 6)  # the write's echo, no exception
        seen(r"<5>vxhost: port A: write-word station 1 address 2 .*: 1 ok$")
        with socket.create_connection(("127.0.0.1", port), timeout=WAIT) as first:
            with socket.create_connection(("127.0.0.1", port), timeout=WAIT):
                self.assertEqual(first.recv(16), b"")  # closed for the newcomer
            seen(r"<4>vxhost: modbus-tcp: the client idle longest closed for a new one: 1 connected \(max_clients\)$")

        self.write_conf(silent_station=1)
        self.proc.send_signal(signal.SIGHUP)
        seen(r"<5>vxhost: reload applied: changed: A$")
        seen(r"<5>vxhost: port A #1 Second Q: ok again after \d+ failed poll\(s\)$")
        self.proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.proc.wait(WAIT), 1)  # some poll failed: a success for the unit
        journal.thread.join(WAIT)

        lines = journal.snapshot()
        self.assertIn("<6>vxhost: summary:", "\n".join(lines))
        for line in lines:
            self.assertRegex(line, r"^<[3-7]>vxhost: ", "a journal line without its level")
            self.assertNotRegex(line, r'"values"|WORD\[', "a value in the journal")
        # Polled every second for several seconds: events only.
        self.assertLess(len(lines), 20, "\n".join(lines))


if __name__ == "__main__":
    unittest.main()
