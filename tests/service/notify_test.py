"""vxhost under a service manager: the state messages of Type=notify (READY,
RELOADING, STOPPING), the watchdog's keep-alives, and journal levels on
standard error when it is the journal's stream."""

import os
import re
import signal
import socket
import subprocess
import threading
import time
import unittest

from vxrun import PLUGIN, VXHOST, WAIT, SimCase, Vxhost, port_section


class NotifyTest(SimCase):
    def test_ready_reloading_keep_alive_and_stopping(self):
        with open(self.conf, "w") as f:
            f.write(port_section("A", 1, self.sim.device))
        path = os.path.join(self.dir.name, "notify")
        manager = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        manager.bind(path)
        manager.settimeout(WAIT)
        env = dict(os.environ, NOTIFY_SOCKET=path, WATCHDOG_USEC="400000")
        self.proc = subprocess.Popen([VXHOST, "poll", self.conf, "--interval", "100"], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        messages = []

        def receive_until(wanted):
            while True:
                messages.append(manager.recv(4096).decode())
                if wanted in messages[-1]:
                    return messages[-1]

        self.assertEqual(receive_until("READY=1"), "READY=1\nSTATUS=polling 1 port(s)")
        self.assertEqual(messages, ["READY=1\nSTATUS=polling 1 port(s)"])  # nothing before it
        receive_until("WATCHDOG=1")
        receive_until("WATCHDOG=1")  # again, an interval (half of WATCHDOG_USEC) later
        self.proc.send_signal(signal.SIGHUP)
        receive_until("RELOADING=1")
        self.assertEqual(receive_until("READY=1"), "READY=1\nSTATUS=polling 1 port(s)")
        self.proc.send_signal(signal.SIGTERM)
        receive_until("STOPPING=1")
        self.assertEqual(self.proc.wait(WAIT), 0)
        manager.close()

    def test_a_stuck_port_stops_the_keep_alives_until_it_goes_on(self):
        # The test plug-in's station 254 holds its read call for 21 s: past the
        # port's limit of 2 x (1 s read + 0 s write) + 15 s = 17 s.
        with open(self.conf, "w") as f:
            f.write(f"[port S]\nplugin = {PLUGIN}\nline = {self.sim.device} 9600 8N1\nno = 1\n"
                    "MAX_TIME_OUT_READ = 1\nscanMethod = 0,0,Stuck,254,0,Q,0,0,0,21,0,0,0\n")
        path = os.path.join(self.dir.name, "notify")
        manager = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        manager.bind(path)
        # Read as the service manager reads: at once, all the time (a sender
        # blocks once a few datagrams wait unread).
        received = []  # (time, message)
        cond = threading.Condition()

        def read():
            while True:
                try:
                    message = manager.recv(4096).decode()
                except OSError:
                    return
                with cond:
                    received.append((time.monotonic(), message))
                    cond.notify_all()

        reader = threading.Thread(target=read, daemon=True)
        reader.start()

        def keep_alive_after(t):
            with cond:
                if not cond.wait_for(lambda: any(m == "WATCHDOG=1" and at > t for at, m in received), WAIT):
                    self.fail(f"no keep-alive after {t:.1f}: {received[-5:]}")

        host = Vxhost(self.conf, "--interval", "100", env={"NOTIFY_SOCKET": path, "WATCHDOG_USEC": "400000"})
        self.proc = host.proc
        keep_alive_after(0)  # busy, but within its time-outs
        stuck = ("port S: stuck in one poll or write for longer than its time-outs allow; "
                 "the service watchdog is no longer kept alive")
        host.wait_err(re.escape(stuck), timeout=17 + WAIT)
        reported = time.monotonic()
        time.sleep(1.5)  # a span in which keep-alives would come every 0.2 s
        with cond:
            quiet = [m for at, m in received if at > reported and m == "WATCHDOG=1"]
        self.assertEqual(quiet, [])
        # The call returns at 21 s: the keep-alives come again.
        keep_alive_after(reported + 1.5)
        self.assertEqual(host.count_err(re.escape(stuck)), 1)  # reported once
        # The next poll holds the call again, and no stop ends a call in a
        # plug-in: the service manager's kill does.
        self.proc.kill()
        self.proc.wait()
        manager.close()

    def test_journal_levels(self):
        missing = os.path.join(self.dir.name, "ttyUSB9")
        with open(self.conf, "w") as f:
            f.write(port_section("A", 1, self.sim.device) + port_section("B", 2, missing, timeout=0) + "junk\n")
        read, write = os.pipe()
        st = os.fstat(write)

        def run(journal):
            r, w = os.pipe()
            stream = os.fstat(w)
            env = dict(os.environ)
            env.pop("JOURNAL_STREAM", None)
            if journal:
                env["JOURNAL_STREAM"] = f"{stream.st_dev}:{stream.st_ino}"
            else:
                env["JOURNAL_STREAM"] = f"{st.st_dev}:{st.st_ino}"  # another stream: not standard error's
            proc = subprocess.Popen([VXHOST, "poll", self.conf, "--count", "1"], env=env,
                                    stdout=subprocess.DEVNULL, stderr=w)
            os.close(w)
            with os.fdopen(r) as err:
                lines = err.read().splitlines()
            proc.wait(WAIT)
            return lines

        # A file with a fault: refused, an error.
        self.assertEqual(run(True), [f"<3>vxhost: {self.conf}:13: expected 'key = value' or '[port NAME]'"])
        with open(self.conf, "w") as f:
            f.write(port_section("A", 1, self.sim.device) + port_section("B", 2, missing, timeout=0))
        lines = run(True)
        self.assertIn(f"<4>vxhost: port B: cannot open {missing}: No such file or directory", lines)
        self.assertIn("<6>vxhost: summary: 2 poll(s), 1 ok, 1 failed", lines)
        self.assertTrue(all(re.match(r"<[3-7]>vxhost: ", l) for l in lines), lines)
        # Standard error that is not the journal: no levels.
        self.assertTrue(all(l.startswith("vxhost: ") for l in run(False)))
        os.close(read)
        os.close(write)


if __name__ == "__main__":
    unittest.main()
