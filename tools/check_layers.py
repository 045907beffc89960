#!/usr/bin/env python3
"""Checks that no folder includes a header of a folder above it.

The floors, from the ground up; folders on one floor may include each other
only where this table lists the one as below the other. Prints every include
that runs upward or into an unknown folder and exits 1 if there is any.
Usage: tools/check_layers.py [ROOT]
"""
import os
import re
import sys

# Each folder with the folders it may include (besides itself).
ALLOWED = {
    "format": [],
    "base": ["format"],
    "archive": ["format", "base"],
    "expand": ["format", "base", "archive"],
    "envelope": ["format", "base", "archive"],
    "listing": ["format", "base", "archive"],
    "output": ["format", "base", "archive", "expand", "listing"],
    "driver": ["format", "base", "archive", "expand", "envelope", "listing", "output"],
    "maker": ["format", "base", "archive", "expand", "envelope", "listing", "output", "driver"],
    "tools": ["format", "base", "archive", "expand", "envelope", "listing", "output", "driver", "maker"],
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/[^"]+"')


def violations(root):
    for folder, allowed in ALLOWED.items():
        top = os.path.join(root, folder)
        if not os.path.isdir(top):
            continue
        for directory, _, files in os.walk(top):
            for name in sorted(files):
                if not name.endswith((".h", ".cpp", ".S")):
                    continue
                path = os.path.join(directory, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        target = match.group(1)
                        if target != folder and target not in allowed:
                            yield f"{os.path.relpath(path, root)}:{number}: {folder}/ includes {target}/"


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    found = list(violations(root))
    for line in found:
        print(line)
    print(f"{len(found)} include(s) running upward" if found else "no include runs upward")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
