#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Calls between the library's objects run one way.

Reads each object file's defined and undefined symbols with nm, draws an edge from an
object to every other object that defines a symbol it leaves undefined (a function it
calls or a variable of another file's it uses: either ties it to that file), and fails,
naming the files and the symbols, when the edges close a circle, or when a platform
object references a symbol that a module object defines (the platform is the floor: it
calls nothing above it).

Usage: check-call-layers.py [--nm NM] --modules OBJ... [--platform OBJ...]
A list may also come as one argument with its paths joined by ';' (as CMake passes one).
"""

import argparse
import os
import subprocess
import sys

# nm's types of a symbol an object defines for others to use. Weak definitions (W, V) are
# the copies every object keeps of an inline function or a template it used: they join
# nobody to anybody and draw no edge.
STRONG = set("TDBRGSC")
UNDEFINED = {"U", "w", "v"}


def split_paths(values):
    out = []
    for v in values:
        out.extend(p for p in v.split(";") if p)
    return out


def read_symbols(nm, path):
    """(strong definitions, undefined references) of one object, mangled."""
    result = subprocess.run([nm, "-P", path], capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"{nm} could not read {path}: {result.stderr.strip()}")
    text = result.stdout
    defined, undefined = set(), set()
    for line in text.splitlines():
        fields = line.split()
        if len(fields) < 2:
            continue
        name, kind = fields[0], fields[1]
        if kind in UNDEFINED:
            undefined.add(name)
        elif kind in STRONG:
            defined.add(name)
    return defined, undefined


def display_name(path):
    """The source an object was compiled from: build/.../tgt.dir/io.cpp.o -> io.cpp."""
    name = path.split(".dir" + os.sep, 1)[-1]
    return name[:-2] if name.endswith(".o") else name


def demangle(names):
    names = sorted(names)
    if not names:
        return {}
    try:
        out = subprocess.run(["c++filt"], input="\n".join(names), check=True,
                             capture_output=True, text=True).stdout.splitlines()
    except (OSError, subprocess.CalledProcessError):
        out = names
    return dict(zip(names, out)) if len(out) == len(names) else {n: n for n in names}


def circles(nodes, edges):
    """The strongly connected components of more than one object (Tarjan's algorithm)."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in sorted(edges.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    sys.setrecursionlimit(max(1000, 4 * len(nodes)))
    for v in sorted(nodes):
        if v not in index:
            visit(v)
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--nm", default="nm")
    parser.add_argument("--modules", nargs="+", required=True, help="the modules' objects")
    parser.add_argument("--platform", nargs="*", default=[], help="the platform's objects")
    args = parser.parse_args()

    modules = split_paths(args.modules)
    platform = split_paths(args.platform)
    objects = modules + platform
    symbols = {obj: read_symbols(args.nm, obj) for obj in objects}

    definers = {}
    for obj, (defined, _) in symbols.items():
        for name in defined:
            definers.setdefault(name, set()).add(obj)

    # edges[a][b]: the symbols a takes from b.
    edges = {}
    for obj, (_, undefined) in symbols.items():
        for name in undefined:
            for definer in definers.get(name, ()):
                if definer != obj:
                    edges.setdefault(obj, {}).setdefault(definer, set()).add(name)

    failures = []
    for component in circles(objects, edges):
        failures.append("a circle of calls among " + ", ".join(display_name(o) for o in component))
        members = set(component)
        for a in component:
            for b in sorted(edges.get(a, {})):
                if b in members:
                    names = demangle(edges[a][b])
                    shown = ", ".join(names[n] for n in sorted(names)[:4])
                    more = len(names) - 4
                    failures.append(f"  {display_name(a)} -> {display_name(b)}: {shown}"
                                    + (f" and {more} more" if more > 0 else ""))

    module_set = set(modules)
    for obj in platform:
        upward = {b: names for b, names in edges.get(obj, {}).items() if b in module_set}
        for b in sorted(upward):
            names = demangle(upward[b])
            failures.append(f"the platform calls above it: {display_name(obj)} -> "
                            f"{display_name(b)}: " + ", ".join(names[n] for n in sorted(names)))

    if failures:
        print("\n".join(failures))
        return 1
    print(f"calls run one way among {len(modules)} module and {len(platform)} platform objects")
    return 0


if __name__ == "__main__":
    sys.exit(main())
