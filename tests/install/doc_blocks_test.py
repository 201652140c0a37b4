"""Every shell block marked runnable in README.md and docs/*.md, run against the build: a
fenced block opened with ```sh runnable runs under `sh -eu` in a fresh temporary folder that
holds `build` (this build) and `examples` (the source tree's examples), with the build's bin/
first in PATH, and must end with status 0. A block that shows a refusal writes `! command` and then checks
what the command said (the shell goes on after a `!` command that succeeds).

The links of the pages are checked too: each relative link finds its file and, after `#`, a
heading of it (as GitHub makes a heading's anchor), and README.md links every page of docs/.

    SOURCE_DIR=. BUILD_DIR=build python3 doc_blocks_test.py
"""
import glob
import os
import re
import subprocess
import tempfile
import unittest

SOURCE = os.environ.get("SOURCE_DIR", ".")
BUILD = os.path.abspath(os.environ.get("BUILD_DIR", "build"))
MARK = "```sh runnable"


def pages():
    return [os.path.join(SOURCE, "README.md")] + sorted(glob.glob(os.path.join(SOURCE, "docs", "*.md")))


def runnable_blocks(path):
    """(line, text) of each runnable block of a Markdown page."""
    blocks = []
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    i = 0
    while i < len(lines):
        if lines[i].strip() == MARK:
            start = i + 1
            i += 1
            while i < len(lines) and not lines[i].startswith("```"):
                i += 1
            if i == len(lines):
                raise AssertionError(f"{path}:{start}: the runnable block is not closed")
            blocks.append((start, "\n".join(lines[start:i]) + "\n"))
        i += 1
    return blocks


def outside_fences(path):
    """The lines of a Markdown page outside its fenced blocks."""
    kept, fence = [], False
    with open(path, encoding="utf-8") as f:
        for line in f.read().split("\n"):
            if line.startswith("```"):
                fence = not fence
            elif not fence:
                kept.append(line)
    return kept


def anchors(path):
    """The anchors of a page's headings, as GitHub makes them (a repeated one gets -1, -2, ...)."""
    seen, made = {}, set()
    for line in outside_fences(path):
        m = re.match(r"^#{1,6} (.*)$", line)
        if not m:
            continue
        slug = re.sub(r"[^\w\- ]", "", m.group(1).strip().lower()).replace(" ", "-")
        n = seen.get(slug, 0)
        seen[slug] = n + 1
        made.add(slug if n == 0 else f"{slug}-{n}")
    return made


def links(path):
    """(target, anchor) of each relative link of a page, outside code."""
    found = []
    for line in outside_fences(path):
        line = re.sub(r"`[^`]*`", "", line)
        for target in re.findall(r"\]\(([^) ]+)\)", line):
            if re.match(r"^[a-z]+:", target):
                continue
            file, _, anchor = target.partition("#")
            found.append((file, anchor))
    return found


def run_block(text):
    with tempfile.TemporaryDirectory(prefix="vxdoc-") as folder:
        os.symlink(BUILD, os.path.join(folder, "build"))
        os.symlink(os.path.abspath(os.path.join(SOURCE, "examples")), os.path.join(folder, "examples"))
        env = dict(os.environ, PATH=os.path.join(BUILD, "bin") + os.pathsep + os.environ.get("PATH", ""),
                   HOME=folder)
        return subprocess.run(["sh", "-eu", "-c", text], cwd=folder, env=env, capture_output=True, text=True,
                              timeout=300, stdin=subprocess.DEVNULL)


class RunnableBlocks(unittest.TestCase):
    def test_the_pages_have_runnable_blocks(self):
        self.assertTrue(any(runnable_blocks(p) for p in pages()), "no page has a ```sh runnable block")

    def test_every_runnable_block_passes(self):
        for path in pages():
            for line, text in runnable_blocks(path):
                with self.subTest(block=f"{os.path.relpath(path, SOURCE)}:{line}"):
                    done = run_block(text)
                    self.assertEqual(done.returncode, 0,
                                     f"{os.path.relpath(path, SOURCE)}:{line}: the block failed "
                                     f"({done.returncode})\n{text}\n--- stdout\n{done.stdout}\n--- stderr\n{done.stderr}")

    def test_every_link_finds_its_page_and_heading(self):
        for path in pages():
            for file, anchor in links(path):
                name = f"{os.path.relpath(path, SOURCE)}: ({file}#{anchor})"
                target = os.path.normpath(os.path.join(os.path.dirname(path), file)) if file else path
                with self.subTest(link=name):
                    self.assertTrue(os.path.exists(target), f"{name}: no such file")
                    if anchor:
                        self.assertIn(anchor, anchors(target), f"{name}: no such heading")

    def test_the_front_page_links_every_page(self):
        linked = {os.path.normpath(os.path.join(SOURCE, f)) for f, _ in links(os.path.join(SOURCE, "README.md"))}
        for page in pages()[1:]:
            with self.subTest(page=os.path.relpath(page, SOURCE)):
                self.assertIn(os.path.normpath(page), linked, "README.md does not link this page")

    def test_a_failing_command_fails_its_block(self):
        self.assertNotEqual(run_block("vxhost check examples/no-such.conf\ntrue\n").returncode, 0)
        self.assertEqual(run_block("! vxhost check examples/no-such.conf\n").returncode, 0)
        self.assertNotEqual(run_block("echo $UNSET_NAME\n").returncode, 0)


if __name__ == "__main__":
    unittest.main()
