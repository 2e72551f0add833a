#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Keeps the simulator's includes running one way.

Every #include "..." of a source or header under sim/ is mapped to the layer of the file
it names, and the check fails, naming the file and the include, when

- a file includes one of a higher layer, or a peer of its own level (soc and devices,
  scene and view know nothing of each other);
- a file includes one of the library's headers (include/, src/): the simulator sees the
  library only through the platform layer, so only sim/platform/ may include the
  platform interface it implements (src/platform/platform.h) and the PCI mechanism it
  decodes (src/platform/pci_mechanism1.h), and nothing else of the library;
- an include names no file of the tree (nor one the build writes), or names a file two
  layers hold (the compiler would take whichever its include path lists first).

The public C headers (sim/include/) are declarations any layer may include; they include
nothing of the simulator's own.

Usage: check-sim-layers.py [REPOSITORY]   (default: the repository holding this script)
       check-sim-layers.py --self-test  (the check's own cases, on a tree it writes)
"""

import os
import re
import sys

# Bottom up; one level may hold several peers.
LEVELS = [
    ["core"],
    ["bus"],
    ["soc", "devices"],
    ["os"],
    ["api"],
    ["scene", "view"],
    ["platform"],
]
LEVEL = {layer: n for n, peers in enumerate(LEVELS) for layer in peers}
PUBLIC = "include"  # sim/include: the C API's declarations

# Written by the build into the including layer's output directory.
GENERATED = {"default_scene.inc": "scene", "page.inc": "view"}

# What sim/platform/ takes from the library, by the path it includes.
PLATFORM_TAKES = {"platform/platform.h", "platform/pci_mechanism1.h"}

SOURCE = re.compile(r"\.(h|hpp|c|cc|cpp|inc)$")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def sim_files(sim):
    for root, dirs, files in os.walk(sim):
        dirs.sort()
        for name in sorted(files):
            if SOURCE.search(name):
                yield os.path.relpath(os.path.join(root, name), sim)


def layer_of(rel):
    """The layer of a path relative to sim/: its first directory."""
    head = rel.split(os.sep, 1)[0]
    return head if os.sep in rel else None


def check(repo):
    sim = os.path.join(repo, "sim")
    files = list(sim_files(sim))
    by_name = {}
    for rel in files:
        by_name.setdefault(os.path.basename(rel), []).append(rel)
    faults = []
    for rel in files:
        layer = layer_of(rel)
        if layer is None:
            continue  # nothing but directories at sim/'s top
        with open(os.path.join(sim, rel), encoding="utf-8") as f:
            lines = f.read().split("\n")
        for number, line in enumerate(lines, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            inc = m.group(1)
            where = f"sim/{rel}:{number}: #include \"{inc}\""
            fault = judge(repo, sim, rel, layer, inc, by_name)
            if fault:
                faults.append(f"{where}: {fault}")
    return faults


def judge(repo, sim, rel, layer, inc, by_name):
    """Why `rel` (of `layer`) may not include `inc`, or None when it may."""
    own_dir = os.path.dirname(rel)
    beside = os.path.normpath(os.path.join(own_dir, inc))
    if os.path.isfile(os.path.join(sim, beside)) and not beside.startswith(".."):
        target = beside
    elif "/" not in inc and inc in by_name:
        found = by_name[inc]
        if len(found) > 1:
            return "names a file more than one place holds: " + ", ".join(
                "sim/" + f for f in found)
        target = found[0]
    elif inc in GENERATED:
        target = os.path.join(GENERATED[inc], inc)
    else:
        return library_include(repo, rel, layer, inc)

    to = layer_of(target)
    if to is None or to not in LEVEL and to != PUBLIC:
        return f"names sim/{target}, of no layer"
    if layer == PUBLIC:
        return None if to == PUBLIC else f"a public header includes sim/{target}"
    if to == PUBLIC or to == layer:
        return None
    if layer not in LEVEL:
        return f"sim/{rel} is of no layer"
    if LEVEL[to] > LEVEL[layer]:
        return f"{layer} includes {to} (sim/{target}), a higher layer"
    if LEVEL[to] == LEVEL[layer]:
        return f"{layer} includes its peer {to} (sim/{target})"
    return None


def library_include(repo, rel, layer, inc):
    in_library = [d for d in ("include", "src")
                  if os.path.isfile(os.path.join(repo, d, inc))]
    if not in_library:
        return "names no file of the tree"
    if layer == "platform" and "src" in in_library and inc in PLATFORM_TAKES:
        return None
    where = ", ".join(f"{d}/{inc}" for d in in_library)
    if layer == "platform":
        return (f"includes the library's {where}; the platform takes only "
                + ", ".join(f"src/{p}" for p in sorted(PLATFORM_TAKES)))
    return f"includes the library's {where}; the simulator sees it only through sim/platform/"


# The check's own cases, on a small tree of its own: (file, what it includes, a word of
# the fault it must report or None where the include is sound).
SELF_TEST = [
    ("sim/bus/line.h", "wire.h", None),
    ("sim/devices/part.h", "line.h", None),
    ("sim/soc/block.h", "line.h", None),
    ("sim/api/part_api.cpp", "block.h", None),
    ("sim/api/sim_part_api.cpp", "simpart.h", None),
    ("sim/scene/scene_api.cpp", "default_scene.inc", None),
    ("sim/platform/platform_sim.cpp", "platform/platform.h", None),
    ("sim/core/wire.h", "line.h", "a higher layer"),
    ("sim/bus/line.cpp", "part.h", "a higher layer"),
    ("sim/soc/block.cpp", "part.h", "peer devices"),
    ("sim/devices/part.cpp", "block.h", "peer soc"),
    ("sim/view/view.cpp", "scene.h", "peer scene"),
    ("sim/include/simpart.h", "wire.h", "a public header"),
    ("sim/api/io_api.cpp", "io.h", "through sim/platform/"),
    ("sim/soc/dma.cpp", "platform/platform.h", "through sim/platform/"),
    ("sim/platform/ports_sim.cpp", "platform/x86_ports.h", "the platform takes only"),
    ("sim/devices/eeprom.cpp", "missing.h", "no file of the tree"),
    ("sim/devices/rom.cpp", "twice.h", "more than one place"),
]


def self_test():
    import tempfile
    with tempfile.TemporaryDirectory() as repo:
        def put(rel, text=""):
            path = os.path.join(repo, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        for rel in ("include/io.h", "src/platform/platform.h", "src/platform/x86_ports.h",
                    "sim/scene/scene.h", "sim/core/twice.h", "sim/bus/twice.h"):
            put(rel)
        for rel, inc, _ in SELF_TEST:
            put(rel, f'#include "{inc}"\n')
        faults = check(repo)
        failed = 0
        for rel, inc, want in SELF_TEST:
            found = [f for f in faults if f.startswith(f'{rel}:1: #include "{inc}"')]
            ok = not found if want is None else len(found) == 1 and want in found[0]
            if not ok:
                failed += 1
                print(f"self-test: {rel} including {inc}: wanted "
                      f"{want or 'no fault'}, got {found or 'none'}", file=sys.stderr)
        cased = tuple(f'{rel}:1: #include "{inc}"' for rel, inc, _ in SELF_TEST)
        for f in faults:
            if not f.startswith(cased):
                failed += 1
                print(f"self-test: a fault of no case: {f}", file=sys.stderr)
    if failed:
        return 1
    print(f"sim layers self-test: {len(SELF_TEST)} cases ok")
    return 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    here = os.path.dirname(os.path.abspath(__file__))
    repo = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(here)
    faults = check(repo)
    for f in faults:
        print(f, file=sys.stderr)
    if faults:
        print(f"sim layers: {len(faults)} include(s) against the layering "
              "(core <- bus <- soc, devices <- os <- api <- scene, view <- platform)",
              file=sys.stderr)
        return 1
    print("sim layers: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
