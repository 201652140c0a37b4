"""Running vxhost and vxsim for the service tests: a simulated test device on a
pseudo-terminal, and vxhost in the background with its output lines collected
as they come, so that a test waits for what it expects instead of sleeping."""

import json
import os
import re
import signal
import subprocess
import tempfile
import unittest
import urllib.request

from watch import WAIT, Lines, until

VXHOST = os.environ["VXHOST"]
VXSIM = os.environ["VXSIM"]
PLUGIN = os.environ["VXTEST_PLUGIN"]
UNIT = os.environ.get("VXUNIT", "")  # packaging/vxhost@.service


def unit_settings(path=UNIT):
    """The unit file's settings: {section: {key: [value, ...]}}, every line of a key in order."""
    settings = {}
    section = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line[0] in "#;":
                continue
            if line.startswith("["):
                section = settings.setdefault(line.strip("[]"), {})
            else:
                key, _, value = line.partition("=")
                section.setdefault(key.strip(), []).append(value.strip())
    return settings


def unit_command(config, path=UNIT):
    """The unit's ExecStart as this build runs it: this vxhost, the instance's file replaced by config."""
    words = unit_settings(path)["Service"]["ExecStart"][-1].split()
    if words[0] != "/usr/bin/vxhost" or "/etc/vantorix/%i.conf" not in words:
        raise AssertionError("the unit's ExecStart is not vxhost with /etc/vantorix/%i.conf: " + " ".join(words))
    return [VXHOST] + [config if w == "/etc/vantorix/%i.conf" else w for w in words[1:]]


class Sim:
    """`vxsim test` on a pseudo-terminal, with vxsim's options `args`; .device is its line."""

    def __init__(self, *args):
        self.proc = subprocess.Popen([VXSIM, "test", "--pty", "--parent", str(os.getpid()), *args],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline().strip()
        if not line.startswith("PTY "):
            raise RuntimeError("vxsim did not report its pseudo-terminal: " + line)
        self.device = line[4:]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(5)


class SimCase(unittest.TestCase):
    """A test with a simulator, a temporary folder holding `conf` (the configuration file's
    path, named `conf_name`) and a vxhost process `proc` that the test starts and tearDown ends."""

    conf_name = "ports.conf"

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.conf = os.path.join(self.dir.name, self.conf_name)
        self.sim = Sim()
        self.proc = None

    def tearDown(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.sim.stop()
        self.dir.cleanup()


def port_section(name, number, device, methods=1, timeout=2):
    lines = [f"[port {name}]", f"plugin = {PLUGIN}", f"line = {device} 9600 8N1", f"no = {number}",
             f"MAX_TIME_OUT_READ = {timeout}"]
    lines += [f"scanMethod = {i},0,Registers,1,0,Q,0,0,{10 * i},4,0,0,0" for i in range(methods)]
    return "\n".join(lines) + "\n"


class Vxhost:
    """`vxhost poll CONFIG --json ...` in the background."""

    def __init__(self, config, *args, env=None):
        full_env = dict(os.environ)
        full_env.update(env or {})
        self.proc = subprocess.Popen([VXHOST, "poll", config, "--json", *args], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, env=full_env)
        self.out = Lines(self.proc.stdout)
        self.err = Lines(self.proc.stderr)

    def records(self):
        return [json.loads(line) for line in self.out.snapshot()]

    def wait_records(self, predicate, what, timeout=WAIT):
        """Waits until predicate(records) holds."""
        return self.out.wait_for(lambda lines: predicate([json.loads(l) for l in lines]), what, timeout)

    def wait_err(self, pattern, timeout=WAIT):
        """The first match of the regular expression on standard error."""
        rx = re.compile(pattern)

        def match(lines):
            for line in lines:
                m = rx.search(line)
                if m:
                    return m
            return None

        return self.err.wait_for(match, "line matching " + repr(pattern), timeout)

    def count_err(self, pattern):
        rx = re.compile(pattern)
        return sum(1 for line in self.err.snapshot() if rx.search(line))

    def reload(self):
        self.proc.send_signal(signal.SIGHUP)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        code = self.proc.wait(WAIT)
        self.out.thread.join(WAIT)
        self.err.thread.join(WAIT)
        return code


def fetch(url):
    with urllib.request.urlopen(url, timeout=10) as answer:
        return answer.status, answer.headers.get("Content-Type"), answer.read().decode()
