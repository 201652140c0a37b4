#!/usr/bin/env python3
"""Proves that the soak tests can fail: every row of tests/mutants/reply_checks.tsv
disables one reply check of one plug-in on a scratch copy of the tree, the plug-in
is rebuilt there, and the row's test program (from the given, already built build
tree) is run against the mutant plug-in.  A mutant the test does not catch, or a
row whose source text is no longer in the file, fails the run.

    python3 scripts/mutants.py BUILD_DIR [--only DRIVER]...

The working tree is never touched; the scratch copy is removed afterwards.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent.parent
TABLE = HERE / "tests" / "mutants" / "reply_checks.tsv"
TEST_TIMEOUT = 180  # seconds for one test run against a mutant


class Row:
    def __init__(self, number, fields):
        (self.driver, self.check, self.file, find, replace, self.program, self.filter) = fields
        self.number = number
        self.find = find.replace("\\n", "\n")
        self.replace = replace.replace("\\n", "\n")

    def name(self):
        return f"{self.driver}: {self.check}"


def read_table():
    rows = []
    for number, line in enumerate(TABLE.read_text().splitlines(), 1):
        if not line.strip() or line.startswith("#"):
            continue
        fields = line.split("\t")
        if len(fields) != 7:
            sys.exit(f"{TABLE}:{number}: {len(fields)} columns, 7 wanted")
        rows.append(Row(number, fields))
    return rows


def copy_tree(dest):
    """The tracked and the new, not ignored, files of the working tree."""
    files = subprocess.run(["git", "-C", str(HERE), "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                           check=True, capture_output=True).stdout.split(b"\0")
    for name in files:
        if not name:
            continue
        src = HERE / os.fsdecode(name)
        if not src.is_file():
            continue  # deleted in the working tree
        target = dest / os.fsdecode(name)
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(src, target)


def step(what, command, **kw):
    result = subprocess.run(command, capture_output=True, text=True, **kw)
    if result.returncode != 0:
        sys.stderr.write(result.stdout[-4000:] + result.stderr[-4000:])
        sys.exit(f"mutants: {what} failed")
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", type=Path, help="a built build tree (its bin/ holds vxhost, vxsim, the tests)")
    parser.add_argument("--only", action="append", default=[], help="only the rows of this driver")
    args = parser.parse_args()
    build = args.build.resolve()
    rows = [r for r in read_table() if not args.only or r.driver in args.only]
    if not rows:
        sys.exit("mutants: no rows")

    scratch = Path(tempfile.mkdtemp(prefix="vx-mutants-"))
    try:
        src = scratch / "src"
        copy_tree(src)
        # Every row must still apply before anything is built.
        stale = []
        for r in rows:
            path = src / r.file
            found = path.read_text().count(r.find) if path.is_file() else 0
            if found != 1:
                stale.append(f"{TABLE.name}:{r.number}: mutant {r.name()} no longer applies: "
                             f"its source text is found {found} times in {r.file}")
        if stale:
            sys.exit("\n".join(stale))

        # The plug-ins alone, in one scratch build shared by every mutant; the programs
        # and the tests come from the given build, vxhost copied beside a plugins/ folder
        # that is the scratch build's (the tests look for <vxhost>/../plugins).
        out = scratch / "build"
        step("configure", ["cmake", "-S", str(src), "-B", str(out), "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                           "-DVX_BUILD_TESTS=OFF"])
        run = scratch / "run"
        (run / "bin").mkdir(parents=True)
        for program in ("vxhost", "vxsim"):
            shutil.copy2(build / "bin" / program, run / "bin" / program)
        (out / "plugins").mkdir(parents=True, exist_ok=True)
        (run / "plugins").symlink_to(out / "plugins")
        env = dict(os.environ, VXHOST=str(run / "bin" / "vxhost"))
        jobs = os.environ.get("JOBS") or str(os.cpu_count() or 2)

        survivors = []
        for r in rows:
            started = time.monotonic()
            path = src / r.file
            original = path.read_text()
            path.write_text(original.replace(r.find, r.replace))
            try:
                step(f"build of mutant {r.name()}", ["cmake", "--build", str(out), "-j", jobs, "--target",
                                                      f"{r.driver}_driver"])
            finally:
                path.write_text(original)
            try:
                test = subprocess.run([str(build / "bin" / r.program), f"--gtest_filter={r.filter}"], env=env,
                                      capture_output=True, text=True, timeout=TEST_TIMEOUT)
                caught = test.returncode != 0
                how = f"exit {test.returncode}"
            except subprocess.TimeoutExpired:
                caught, how = True, "timed out"
            seconds = time.monotonic() - started
            verdict = "caught" if caught else "SURVIVED"
            print(f"mutant {r.name():40} {verdict} by {r.program} {r.filter} ({how}, {seconds:.0f} s)", flush=True)
            if not caught:
                survivors.append(r.name())
        if survivors:
            sys.exit("mutants: the tests pass with these reply checks disabled: " + ", ".join(survivors))
        print(f"mutants: all {len(rows)} caught")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
