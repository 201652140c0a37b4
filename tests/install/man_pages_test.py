"""The manual pages as built (build/man/<program>.1) against the programs' own help: every
option of every command (vxhost) and of every model (vxsim) stands in the page under that
command's or model's name, and vxhost's EXIT STATUS gives each status of its help's
"Exit status:" line with that line's text.

    MAN_DIR=build/man VXHOST=build/bin/vxhost VXSIM=build/bin/vxsim python3 man_pages_test.py
"""
import os
import re
import subprocess
import unittest


def help_text(program, *args):
    done = subprocess.run([program, *args, "--help"], capture_output=True, text=True, timeout=60,
                          env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"))
    assert done.returncode == 0, f"{program} {' '.join(args)} --help: {done.stderr}"
    return done.stdout


def subcommands(help_):
    """The names listed under the help's "Subcommands:" heading."""
    names = []
    listing = help_.split("\nSubcommands:\n", 1)
    assert len(listing) == 2, help_
    for line in listing[1].splitlines():
        m = re.match(r"  ([A-Za-z0-9][\w-]*)( |$)", line)
        if m:
            names.append(m.group(1))
        elif line and not line.startswith("   "):
            break
    return names


def long_options(help_):
    """The --options a help lists (left of their descriptions)."""
    options = set()
    for line in help_.splitlines():
        m = re.match(r"\s+((?:-\w,)?--[\w-]+)", line)
        if m:
            options.add(m.group(1).split(",")[-1])
    return options


def page_text(path):
    """The roff source as text: escapes undone, one entry per line."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    return text.replace("\\-", "-").replace("\\&", "").replace("\\e", "\\")


def sections(page, macro):
    """The page's .SH (or .SS) parts by heading, each up to the next heading of that level or above."""
    parts = {}
    heading = None
    for line in page.splitlines():
        m = re.match(r"\.(SH|SS) (.*)$", line)
        if m and (m.group(1) == macro or m.group(1) == "SH"):
            heading = m.group(2).strip('"') if m.group(1) == macro else None
            if heading is not None:
                parts[heading] = []
            continue
        if heading is not None:
            parts[heading].append(line)
    return {k: "\n".join(v) for k, v in parts.items()}


class ManPages(unittest.TestCase):
    man_dir = os.environ["MAN_DIR"]

    def check_commands(self, program, name):
        page = page_text(os.path.join(self.man_dir, f"{name}.1"))
        main_help = help_text(program)
        self.assertIn(".SH OPTIONS", page)
        options = sections(page, "SH")["OPTIONS"]
        for option in long_options(main_help.split("\nSubcommands:\n")[0]):
            self.assertIn(option, options, f"{name}(1) OPTIONS")
        commands = sections(page, "SS")
        names = subcommands(main_help)
        self.assertGreater(len(names), 1, main_help)
        for command in names:
            with self.subTest(command=command):
                self.assertIn(command, list(commands), f"{name}(1) has no part for {command}")
                for option in long_options(help_text(program, command)):
                    self.assertIn(option, commands[command], f"{name}(1), {command}")

    def test_vxsim_shows_every_models_options(self):
        self.check_commands(os.environ["VXSIM"], "vxsim")

    def test_vxhost_shows_every_commands_options(self):
        self.check_commands(os.environ["VXHOST"], "vxhost")

    def test_vxhost_exit_status_is_its_helps(self):
        main_help = help_text(os.environ["VXHOST"])
        line = re.search(r"^Exit status: (.*?)\.?$", main_help, re.M)
        self.assertIsNotNone(line, main_help)
        statuses = dict(re.findall(r"(\d+) ([^;]+)", line.group(1)))
        self.assertEqual(sorted(statuses), ["0", "1", "2", "3"])
        self.assertIn("MQTT", statuses["1"])
        self.assertIn("standard output", statuses["3"])
        page = page_text(os.path.join(self.man_dir, "vxhost.1"))
        exit_status = sections(page, "SH")["EXIT STATUS"]
        entries = dict(re.findall(r"^\.TP\n\.B (\d+)\n(.*?)\.?$", exit_status, re.M))
        self.assertEqual(entries, statuses)


if __name__ == "__main__":
    unittest.main()
