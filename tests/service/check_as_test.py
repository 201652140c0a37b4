"""`vxhost check --as USER`: run as root, it tells what the service's user cannot open (the
line, the configuration file, the files of [mqtt]) or listen on (a port below 1024), and what
vxhost@.service hides (/tmp, /home); without --as, run as root, a note points to it."""

import os
import re
import pwd
import stat
import subprocess
import tempfile
import unittest

from vxrun import PLUGIN, VXHOST, WAIT, Sim


def check(*args, user=None):
    as_user = [] if user is None else ["setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}",
                                       "--clear-groups", "--"]
    done = subprocess.run(as_user + [VXHOST, "check", *args], capture_output=True, text=True, timeout=WAIT)
    # The warning of a password file others may read is the MQTT section's
    # own (its tests read it); these tests read what --as adds.
    done.stderr = "".join(line for line in done.stderr.splitlines(keepends=True)
                          if not re.search(r": warning: the password file .* can be read by ", line))
    return done


class CheckAsTest(unittest.TestCase):
    nobody = pwd.getpwnam("nobody")

    def setUp(self):
        self.assertEqual(os.geteuid(), 0, "check --as takes another user's ids: run this test as root")
        # Not below /tmp, which the service would not see (one case below is).
        self.dir = tempfile.TemporaryDirectory(dir=os.getcwd())
        os.chmod(self.dir.name, 0o755)
        self.sim = Sim()
        self.password = os.path.join(self.dir.name, "mqtt.secret")
        with open(self.password, "w") as f:
            f.write("secret\n")

    def tearDown(self):
        self.sim.stop()
        self.dir.cleanup()

    def conf(self, password=None, listen="127.0.0.1:502", mode=0o644):
        path = os.path.join(self.dir.name, "plant.conf")
        with open(path, "w") as f:
            f.write(f"""[port A]
plugin = {PLUGIN}
line = {self.sim.device} 9600 8N1
no = 1
MAX_TIME_OUT_READ = 1
scanMethod = 0,0,Registers,1,0,Q,0,0,0,4,0,0,0
[mqtt]
broker = tcp://127.0.0.1:1883
user = vxhost
password_file = {password or self.password}
[modbus-tcp]
listen = {listen}
""")
        os.chmod(path, mode)
        return path

    def test_what_the_user_cannot_open_or_listen_on(self):
        tty_mode = stat.S_IMODE(os.stat(self.sim.device).st_mode)
        rows = [
            # line mode, password file mode, config mode, listen, the warnings (after "vxhost: FILE")
            (0o600, 0o600, 0o600, "127.0.0.1:502", [
                ": warning: user nobody cannot read the configuration file: Permission denied",
                f":3: warning: user nobody cannot open the line {self.sim.device} for reading and writing: "
                "Permission denied",
                f":10: warning: user nobody cannot read the password_file {self.password}: Permission denied",
                ":12: warning: user nobody may listen on port 502 only with the capability CAP_NET_BIND_SERVICE "
                "(ports below 1024), which vxhost@.service gives it"]),
            # Everything open to all: nothing to say (port 1024 needs no capability).
            (0o666, 0o644, 0o644, "127.0.0.1:1024", []),
            # Read but not written: the line is opened for both.
            (0o644, 0o644, 0o644, "127.0.0.1:0", [
                f":3: warning: user nobody cannot open the line {self.sim.device} for reading and writing: "
                "Permission denied"]),
        ]
        try:
            for line_mode, password_mode, conf_mode, listen, warnings in rows:
                with self.subTest(line=oct(line_mode), password=oct(password_mode), conf=oct(conf_mode)):
                    os.chmod(self.sim.device, line_mode)
                    os.chmod(self.password, password_mode)
                    conf = self.conf(listen=listen, mode=conf_mode)
                    done = check("--as", "nobody", conf)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    self.assertEqual(done.stderr.splitlines(), [f"vxhost: {conf}{w}" for w in warnings])
                    self.assertIn("port A (no 1)", done.stdout)
        finally:
            os.chmod(self.sim.device, tty_mode)

    def test_what_the_service_does_not_see(self):
        with tempfile.NamedTemporaryFile("w", dir="/tmp", suffix=".secret") as secret:
            os.chmod(secret.name, 0o644)
            conf = self.conf(password=secret.name, listen="127.0.0.1:0")
            done = check("--as", "root", conf)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr, f"vxhost: {conf}:10: warning: vxhost@.service does not see {secret.name}: it "
                                      "has a /tmp of its own (PrivateTmp=yes)\n")

    def test_root_without_as_is_pointed_to_it_and_as_needs_root(self):
        conf = self.conf(listen="127.0.0.1:0")
        done = check(conf)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr, f"vxhost: note: run as root, this check finds every file and port open; "
                                      f"`sudo vxhost check --as vxhost {conf}` shows what the service's user cannot "
                                      "open or listen on\n")
        # Not root: another user's ids cannot be taken; one's own may be checked.
        refused = check("--as", "root", conf, user=self.nobody)
        self.assertEqual(refused.returncode, 2)
        self.assertIn("vxhost: --as root needs root, to take that user's ids", refused.stderr)
        own = check("--as", "nobody", conf, user=self.nobody)
        self.assertEqual(own.returncode, 0, own.stderr)
        self.assertIn("user nobody cannot open the line", own.stderr)
        unknown = check("--as", "no-such-user", conf)
        self.assertEqual(unknown.returncode, 2)
        self.assertIn("vxhost: --as: there is no user 'no-such-user'", unknown.stderr)


if __name__ == "__main__":
    unittest.main()
