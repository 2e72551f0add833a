#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Fails unless `git grep` finds the definition of every function a library exports.

Usage: scripts/check-definitions.py [--nm NM] [--root TREE] [--in DIR]... LIBRARY...

The names are the functions the built libraries export (`nm -D --defined-only`, symbol
type T: the flat C API; the weak and vague symbols beside them are the C++ runtime's
instantiations, with no definition of the library's own). Their definitions are looked
for with `git grep` in the tracked C and C++ sources below each DIR of TREE (src/ of this
repository unless told otherwise), as a reader or a tool would look for them. A name counts as defined when a line holds a definition of it:

  - the line starts at column 0 with the head of a declaration: one or more words, `*`,
    `&`, `::` or a quoted linkage ("C"), then the name, then `(`; or with the name, when
    the line before is such a head alone (the result type on a line of its own). So an
    indented call in a body, a `return name(...)`, a `#define`, a comment, a bare macro
    invocation (`FAMILY(X)` after a line that is no head) or `static_assert(... &name
    ...)` do not count;
  - after the parameter list, which may run over several lines (followed through the
    file to its closing parenthesis), the first thing other than qualifiers such as
    `noexcept` or an attribute is `{`. A `;` there makes the line a declaration.

A name that only a macro builds (`TARNIX_API int prefix##_x(...)`) has no such line and
is reported. The script prints the names it cannot find and exits 1; 0 when every name
has its definition.
"""

import argparse
import os
import re
import subprocess
import sys

SOURCE_PATTERNS = ("*.c", "*.cc", "*.cpp")
# The head of a declaration before the name: words, pointers, references, scopes and a
# linkage string, nothing that a statement or an expression would hold.
HEAD = re.compile(r'^(?:[A-Za-z_]\w*\b|\*|&|::|"C"|\s)+$')
CANDIDATE = re.compile(r"\b([A-Za-z_]\w*)\s*\(")
# What may stand between a parameter list and the body of a definition.
BETWEEN = re.compile(r"^(?:\s|noexcept|const|__attribute__\s*\(\(.*?\)\)|\[\[.*?\]\])*")


def exported_names(nm, libraries):
    names = set()
    for library in libraries:
        listing = subprocess.run(
            [nm, "-D", "--defined-only", library], check=True, capture_output=True, text=True
        ).stdout
        for line in listing.splitlines():
            fields = line.split()
            if len(fields) == 3 and fields[1] == "T":
                names.add(fields[2].split("@")[0])
    return names


def candidate_lines(root, dirs):
    """git grep's lines that start at column 0 and hold `word(`, as (path, line number)."""
    specs = [os.path.join(d, pattern) for d in dirs for pattern in SOURCE_PATTERNS]
    result = subprocess.run(
        ["git", "grep", "-n", "-I", "-E", r"^[A-Za-z_].*\(",
         "--"] + specs,
        cwd=root, capture_output=True, text=True,
    )
    if result.returncode not in (0, 1):
        sys.exit(f"git grep failed: {result.stderr.strip()}")
    for hit in result.stdout.splitlines():
        path, number, _ = hit.split(":", 2)
        yield path, int(number)


def strip_comment(text):
    """The text without a trailing // comment."""
    return text.split("//", 1)[0]


def defined_name(lines, index):
    """The name a definition starting at lines[index] defines, or None."""
    line = lines[index]
    match = CANDIDATE.search(line)
    if not match:
        return None
    head = line[: match.start()]
    if not head and index:
        head = lines[index - 1]  # the result type on a line of its own
    if not re.search(r"\w", head) or not HEAD.match(head):
        return None
    # Follow the parameter list to its closing parenthesis, over as many lines as it takes.
    depth = 0
    text = line[match.end() - 1 :]
    row = index
    while True:
        for position, char in enumerate(text):
            if char == "(":
                depth += 1
            elif char == ")":
                depth -= 1
                if depth == 0:
                    rest = strip_comment(text[position + 1 :])
                    # What follows may sit on the next lines (a brace of its own).
                    while not rest.strip() and row + 1 < len(lines):
                        row += 1
                        rest = strip_comment(lines[row])
                    rest = rest[BETWEEN.match(rest).end() :]
                    return match.group(1) if rest.startswith("{") else None
        row += 1
        if row >= len(lines):
            return None
        text = lines[row]


def defined_names(root, dirs):
    names = {}
    files = {}
    for path, number in candidate_lines(root, dirs):
        if path not in files:
            with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
                files[path] = source.read().splitlines()
        name = defined_name(files[path], number - 1)
        if name:
            names.setdefault(name, f"{path}:{number}")
    return names


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--nm", default="nm")
    parser.add_argument("--root", help="the git tree to search (default: this repository)")
    parser.add_argument("--in", dest="dirs", action="append",
                        help="a folder of the tree to look for definitions in (default src)")
    parser.add_argument("libraries", nargs="+")
    args = parser.parse_args()
    root = args.root or subprocess.run(
        ["git", "rev-parse", "--show-toplevel"],
        cwd=os.path.dirname(os.path.abspath(__file__)), check=True, capture_output=True,
        text=True,
    ).stdout.strip()
    dirs = args.dirs or ["src"]

    exported = exported_names(args.nm, args.libraries)
    if not exported:
        print(f"no function exported from {' '.join(args.libraries)}")
        return 1
    defined = defined_names(root, dirs)
    missing = sorted(exported - defined.keys())
    for name in missing:
        print(f"exported, but git grep finds no definition in {' '.join(dirs)}: {name}")
    if missing:
        print(f"{len(missing)} of the {len(exported)} exported functions have no definition "
              "a reader can find")
        return 1
    print(f"all {len(exported)} exported functions have a definition git grep finds")
    return 0


if __name__ == "__main__":
    sys.exit(main())
