"""The configuration page (docs/configuration.md) and the manual page made from it
(build/man/vxhost.conf.5) against the parsers: every key each section's parser takes, read
from its key table in the source, is a row of that section's tables in the page and a tagged
entry of that section in the manual page, and the page has no key the parser does not take.

    SOURCE_DIR=. MAN_DIR=build/man python3 config_page_test.py
"""
import os
import re
import unittest

SOURCE = os.environ.get("SOURCE_DIR", ".")
MAN_DIR = os.environ.get("MAN_DIR", "build/man")

# Each section's parser: its file and how a key of its tables is written there.
PARSERS = [
    ("port", "host/core/config.cpp",
     [r'constexpr std::string_view k\w*Key = "([^"]+)"', r'constexpr std::string_view k\w*Key = (VX_KEY_\w+)',
      r'DelayKeyRow \{"([^"]+)"', r'MemberKeyRow \{(VX_KEY_\w+)', r'SizeKeyRow \{(VX_KEY_\w+)']),
    # A face's own key in a port's section: the third field of its row.
    ("port", "host/core/faces.h", [r'\{"[\w-]+", "[\w-]*", "([^"]+)", "']),
    ("mqtt", "host/mqtt/mqtt_settings.cpp", [r'KeyRow \{"([^"]+)"', r'link\("([^"]+)"\)']),
    ("sparkplug", "host/sparkplug/settings.cpp", [r'KeyRow \{"([^"]+)"', r'link\("([^"]+)"\)']),
    # The keys the face's module takes itself before the connection's settings.
    ("sparkplug", "host/sparkplug/sparkplug_module.cpp", [r'l\.key == "([^"]+)"']),
    ("modbus-tcp", "host/modbus-tcp/modbus_tcp_settings.cpp", [r'KeyRow \{"([^"]+)"']),
    ("web", "host/http/host_names.cpp", [r'e\.key != "([^"]+)"']),
]


def read(path):
    with open(os.path.join(SOURCE, path), encoding="utf-8") as f:
        return f.read()


def parser_keys():
    macros = dict(re.findall(r'#define (VX_KEY_\w+) "([^"]+)"', read("include/vx_protocol.h")))
    keys = {}
    for section, path, patterns in PARSERS:
        text = read(path)
        found = set()
        for pattern in patterns:
            found |= {macros.get(k, k) for k in re.findall(pattern, text)}
        assert found, f"no key found in {path}: its key table changed form; update PARSERS"
        assert not any(k.startswith("VX_KEY_") for k in found), found
        keys[section] = keys.get(section, set()) | found
    return keys


def row_keys(cell, code):
    """The names a table row's first cell lists: `a`, `b` (code: how a name is marked)."""
    names = [n.strip() for n in cell.split(",")]
    marked = [re.fullmatch(code, n) for n in names]
    return {m.group(1) for m in marked if m} if all(marked) else set()


def page_keys():
    """Per "## [section ...]" heading of the Markdown page, the keys its tables' rows name."""
    keys, section = {}, None
    for line in read("docs/configuration.md").splitlines():
        m = re.match(r"## (.*)$", line)
        if m:
            s = re.fullmatch(r"\[([\w-]+)[^\]]*\]", m.group(1).strip())
            section = s.group(1) if s else None
            if section:
                keys.setdefault(section, set())
        elif section and line.startswith("| "):
            keys[section] |= row_keys(line.strip("|").split(" | ")[0].strip(), r"`([^`]+)`")
    return keys


def man_keys():
    """Per .SH [section ...] of the manual page, the names its .TP tags give."""
    with open(os.path.join(MAN_DIR, "vxhost.conf.5"), encoding="utf-8") as f:
        lines = f.read().replace("\\-", "-").splitlines()
    keys, section = {}, None
    for i, line in enumerate(lines):
        m = re.match(r'\.SH "?\[([\w-]+)', line)
        if m:
            section = m.group(1)
            keys.setdefault(section, set())
        elif line.startswith(".SH "):
            section = None
        elif section and line == ".TP":
            keys[section] |= row_keys(lines[i + 1], r"\\fB([^\\]+)\\fR")
    return keys


class ConfigurationPage(unittest.TestCase):
    def setUp(self):
        self.parsers = parser_keys()

    def compare(self, documented, where):
        self.assertEqual(sorted(documented), sorted(self.parsers), f"{where}: the sections")
        for section, keys in self.parsers.items():
            with self.subTest(where=where, section=section):
                self.assertEqual(sorted(keys - documented[section]), [],
                                 f"keys of [{section}] the parser takes and {where} lacks")
                self.assertEqual(sorted(documented[section] - keys), [],
                                 f"keys of [{section}] in {where} that the parser does not take")

    def test_page_has_every_key_of_every_parser(self):
        self.compare(page_keys(), "docs/configuration.md")

    def test_manual_page_has_every_key_of_every_parser(self):
        self.compare(man_keys(), "vxhost.conf(5)")


if __name__ == "__main__":
    unittest.main()
