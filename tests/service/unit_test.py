"""vxhost@.service as it reads: what the service runs and how systemd treats its ends, and its
one privilege tried for real: the service's user, without root, listens on a port below 1024
with the unit's capabilities (setpriv gives them as systemd would) and cannot without them."""

import os
import pwd
import socket
import subprocess
import tempfile
import unittest

from vxrun import WAIT, unit_command, unit_settings


def free_low_port():
    """A TCP port below 1024 that nothing listens on now."""
    for port in range(600, 1024):
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
                return port
            except OSError:
                continue
    raise AssertionError("no free port below 1024")


class UnitTest(unittest.TestCase):
    unit = unit_settings()

    def test_what_the_service_runs_and_when_it_restarts(self):
        service, start = self.unit["Service"], self.unit["Unit"]
        command = service["ExecStart"][-1].split()
        # Events to the journal, not the polls: --quiet, and standard output nowhere.
        self.assertIn("--quiet", command)
        self.assertEqual(service["StandardOutput"], ["null"])
        # A configuration it cannot start with (status 2) is not started again every 5 s;
        # a crash is, a few times.
        self.assertIn("on-failure", service["Restart"])
        self.assertIn("2", service["RestartPreventExitStatus"][-1].split())
        self.assertIn("1", service["SuccessExitStatus"][-1].split())
        self.assertLessEqual(int(start["StartLimitBurst"][-1]), 10)
        self.assertIn("StartLimitIntervalSec", start)
        self.assertEqual(service["User"], ["vxhost"])
        self.assertIn("dialout", service["SupplementaryGroups"][-1].split())
        self.assertEqual(service["NoNewPrivileges"], ["yes"])

    def test_its_capability_lets_the_user_listen_below_1024(self):
        self.assertEqual(os.geteuid(), 0, "this test takes another user's ids, as systemd does: run it as root")
        service = self.unit["Service"]
        ambient = service["AmbientCapabilities"][-1].split()
        bounding = service["CapabilityBoundingSet"][-1].split()
        self.assertEqual(bounding, ambient, "the service has no capability beyond what it uses")
        caps = ",".join("+" + c.lower().removeprefix("cap_") for c in ambient)
        user = pwd.getpwnam("nobody")
        with tempfile.TemporaryDirectory() as folder:
            os.chmod(folder, 0o755)
            conf = os.path.join(folder, "plant.conf")
            port = free_low_port()
            with open(conf, "w") as f:
                f.write(f"""[port A]
plugin = {os.environ["VXTEST_PLUGIN"]}
line = {folder}/ttyUSB9 9600 8N1
no = 1
MAX_TIME_OUT_READ = 0
scanMethod = 0,0,Registers,1,0,Q,0,0,0,4,0,0,0
[modbus-tcp]
listen = 127.0.0.1:{port}
""")
            os.chmod(conf, 0o644)

            def run(*capabilities):
                as_user = ["setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}", "--clear-groups",
                           "--no-new-privs", *capabilities, "--"]
                return subprocess.run(as_user + unit_command(conf) + ["--count", "1"], capture_output=True,
                                      text=True, timeout=WAIT, cwd=folder)

            served = run(f"--inh-caps=-all,{caps}", f"--ambient-caps=-all,{caps}", f"--bounding-set=-all,{caps}")
            self.assertIn(f"modbus-tcp: serving A unit 1 on 127.0.0.1:{port}", served.stderr)
            self.assertEqual(served.returncode, 1, served.stderr)  # its one poll failed: no device
            refused = run("--inh-caps=-all", "--ambient-caps=-all", "--bounding-set=-all")
            self.assertEqual(refused.returncode, 2, refused.stderr)
            self.assertIn("Permission denied", refused.stderr)


if __name__ == "__main__":
    unittest.main()
