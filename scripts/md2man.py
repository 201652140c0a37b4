#!/usr/bin/env python3
"""A manual page from a Markdown page of this project's docs/.

    md2man.py PAGE.md NAME SECTION VERSION OUTPUT [--gzip]

The page's first heading is the title ("# NAME: what it is" gives the NAME line);
"##" headings are sections, "###" and deeper subsections; paragraphs, bullet lists,
fenced code blocks and tables (one tagged paragraph a row: the first column the tag,
the others the text) are the rest. Inline code is bold, links keep their text.
"""
import gzip
import re
import sys


def escape(text):
    """Roff text: backslashes and minus signs escaped."""
    return text.replace("\\", "\\e").replace("-", "\\-")


def inline(text):
    """A line of Markdown as roff: `code` bold, **strong** bold, links as their text."""
    out = []
    for i, part in enumerate(re.split(r"(`[^`]*`)", text)):
        if i % 2:
            out.append("\\fB" + escape(part[1:-1]) + "\\fR")
            continue
        part = re.sub(r"\[([^\]]+)\]\([^)]+\)", r"\1", part)
        part = escape(part)
        part = re.sub(r"\*\*([^*]+)\*\*", r"\\fB\1\\fR", part)
        out.append(part)
    return "".join(out)


def safe(line):
    """A line that roff would read as a request starts with \\&."""
    return "\\&" + line if line[:1] in (".", "'") else line


def cells(row):
    return [c.strip() for c in row.strip().strip("|").split(" | ")]


def convert(md, name, section, version):
    lines = md.split("\n")
    out = []
    i = 0
    title = lines[0]
    m = re.match(r"# [^:]+: (.*)$", title)
    if not m:
        raise SystemExit(f"the page must start with '# {name}: <what it is>', not {title!r}")
    out.append(f'.\\" Made from the Markdown page by scripts/md2man.py: edit that page.')
    out.append(f'.TH {name.upper()} {section} "" "vantorix-drivers {version}" "File Formats"')
    out.append(".SH NAME")
    out.append(f"{escape(name)} \\- {inline(m.group(1))}")
    out += [".nh", ".ad l", ".SH DESCRIPTION"]
    i = 1
    para = False  # inside a paragraph or a list item
    while i < len(lines):
        line = lines[i]
        if line.startswith("```"):
            block = []
            i += 1
            while i < len(lines) and not lines[i].startswith("```"):
                block.append(safe(escape(lines[i])))
                i += 1
            out += [".PP", ".RS", ".nf"] + block + [".fi", ".RE"]
            para = False
        elif line.startswith("#"):
            level, text = re.match(r"(#+) (.*)$", line).groups()
            out.append((".SH " if level == "##" else ".SS ") + '"' + inline(text).replace('"', "") + '"')
            para = False
        elif line.startswith("|"):
            rows = []
            while i < len(lines) and lines[i].startswith("|"):
                rows.append(lines[i])
                i += 1
            i -= 1
            body = rows[2:] if len(rows) > 1 and re.match(r"^\|[-| :]+\|$", rows[1]) else rows
            for row in body:
                c = cells(row)
                out += [".TP", safe(inline(c[0])), safe(inline(" \u2014 ".join(c[1:])))]
            para = False
        elif line.strip() == "":
            para = False
        elif re.match(r"[-*] ", line):
            out += [".IP \\(bu 2", safe(inline(line[2:]))]
            para = True
        else:
            if not para:
                out.append(".PP")
                para = True
            out.append(safe(inline(line.strip())))
        i += 1
    return "\n".join(out) + "\n"


def main():
    md_path, name, section, version, output = sys.argv[1:6]
    with open(md_path, encoding="utf-8") as f:
        page = convert(f.read(), name, section, version)
    with open(output, "w", encoding="utf-8") as f:
        f.write(page)
    if "--gzip" in sys.argv[6:]:
        with open(output + ".gz", "wb") as raw, gzip.GzipFile(fileobj=raw, mode="wb", mtime=0, filename="") as z:
            z.write(page.encode("utf-8"))


if __name__ == "__main__":
    main()
