#!/usr/bin/env python3
"""Checks the folder include rules of the README's "Architecture" table.

Reads the table (folder, what it holds, may include), then every quoted
#include of the .h and .cpp files below those folders. An include of another
top-level folder must be allowed by the row of the including file: the row
of its folder, or of its subfolder when that has a row of its own (which may
include what its row lists). "Qt only" allows no folder. Prints the folder
include graph (folder -> folders it includes) and every include the table
does not allow; exits 1 when there is one.

Usage: scripts/check-includes.py [SOURCE_DIR]
"""

import os
import re
import sys

ROW = re.compile(r"^\|\s*`([a-z0-9_\-/]+/)`\s*\|.*\|(.*)\|\s*$")
FOLDER = re.compile(r"`([a-z0-9_\-/]+/)`")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def read_table(readme):
    """{row folder: [allowed folders]} of the Architecture section."""
    rows = {}
    in_section = False
    with open(readme, encoding="utf-8") as f:
        for line in f:
            if line.startswith("## "):
                in_section = line.strip() == "## Architecture"
                continue
            if not in_section:
                continue
            m = ROW.match(line)
            if m:
                rows[m.group(1)] = FOLDER.findall(m.group(2))
    return rows


def row_of(path, rows):
    """The most specific row whose folder holds path."""
    best = None
    for folder in rows:
        if path.startswith(folder) and (best is None or len(folder) > len(best)):
            best = folder
    return best


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(__file__), os.pardir))
    rows = read_table(os.path.join(root, "README.md"))
    if not rows:
        print("check-includes: no Architecture table in README.md")
        return 1
    tops = {folder.split("/")[0] for folder in rows}

    graph = {}
    refused = []
    for top in sorted(tops):
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
            dirnames.sort()
            for name in sorted(filenames):
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.relpath(os.path.join(dirpath, name), root).replace(os.sep, "/")
                row = row_of(path, rows)
                with open(os.path.join(dirpath, name), encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for included in INCLUDE.findall(text):
                    target_top = included.split("/")[0]
                    if target_top not in tops or target_top == top:
                        continue  # Qt, generated files, or the folder itself
                    allowed = [a for a in rows[row] if included.startswith(a)]
                    edge = max(allowed, key=len) if allowed else target_top + "/"
                    graph.setdefault(row, set()).add(edge)
                    if not allowed:
                        refused.append((path, included, row))

    print("Folder include graph (folder -> folders it includes):")
    for row in sorted(rows):
        targets = sorted(graph.get(row, ()))
        print("  %-24s -> %s" % (row, ", ".join(targets) if targets else "(Qt only)"))
    if refused:
        print("\nIncludes the README's Architecture table does not allow:")
        for path, included, row in refused:
            print("  %s includes \"%s\" (%s may include: %s)"
                  % (path, included, row, ", ".join(rows[row]) or "Qt only"))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
