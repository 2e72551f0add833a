#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes tarnix/_api.py: the table of every function, structure, enumeration and
integer constant the public headers declare, for the ctypes layer to bind.

Usage: gen_api.py [--cc CC] [--check] [--output FILE] [HEADER...]
(no header: include/*.h and sim/include/*.h of this tree)

The C preprocessor reads each header, so every declaration, macros expanded, comes out
as the compiler sees it. A header's table holds only its own declarations: what the
headers it includes declare is taken off. The standard headers are replaced by empty
ones, so `bool` and `uint8_t` keep their spelling. With --check nothing is written; the
exit status tells whether the output file is up to date.
"""

import argparse
import ast
import os
import re
import subprocess
import sys
import tempfile

GUARD_RE = re.compile(r"^#ifndef\s+(\w+)\s*\n#define\s+\1\b", re.M)
DEFINE_RE = re.compile(r"^\s*#\s*define\s+(\w+)(\()?", re.M)
ATTRIBUTE_RE = re.compile(r"__attribute__\s*\(\(")
INCLUDE_RE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
STANDARD_HEADERS = ("stdbool.h", "stddef.h", "stdint.h")


class HeaderError(Exception):
    pass


def strip_attributes(text):
    """Removes every __attribute__((...)) with its balanced parentheses."""
    out = []
    pos = 0
    while True:
        m = ATTRIBUTE_RE.search(text, pos)
        if not m:
            out.append(text[pos:])
            return "".join(out)
        out.append(text[pos : m.start()])
        depth = 2
        i = m.end()
        while depth and i < len(text):
            depth += {"(": 1, ")": -1}.get(text[i], 0)
            i += 1
        pos = i


def split_statements(text):
    """Splits preprocessed text at the semicolons outside braces."""
    statements, depth, start = [], 0, 0
    for i, ch in enumerate(text):
        if ch == "{":
            depth += 1
        elif ch == "}":
            depth -= 1
        elif ch == ";" and depth == 0:
            statements.append(" ".join(text[start:i].split()))
            start = i + 1
    rest = " ".join(text[start:].split())
    if rest:
        raise HeaderError(f"text after the last declaration: {rest!r}")
    return [s for s in statements if s]


def normalise_type(text):
    """'const  unsigned char *' -> 'const unsigned char*'."""
    text = " ".join(text.replace("*", " * ").split())
    return text.replace(" *", "*")


def split_declarator(decl):
    """'const uint32_t widths_us[8]' -> ('const uint32_t*', 'widths_us')."""
    decl = decl.strip()
    array = re.search(r"\[[^\]]*\]\s*$", decl)
    if array:
        decl = decl[: array.start()] + "*"
        decl = re.sub(r"(\w+)\s*\*$", r"* \1", decl)
    m = re.match(r"^(.*?)(\w+)$", decl)
    if not m or not m.group(1).strip():
        raise HeaderError(f"cannot read the declarator {decl!r}")
    return normalise_type(m.group(1)), m.group(2)


def field_declarator(decl):
    """'uint8_t data[4]' -> ('uint8_t[4]', 'data'): a field holds its array."""
    array = re.search(r"\[\s*(\d+)\s*\]\s*$", decl.strip())
    if not array:
        return split_declarator(decl)
    ctype, name = split_declarator(decl.strip()[: array.start()])
    return f"{ctype}[{array.group(1)}]", name


def parse_params(text, where):
    text = text.strip()
    if text in ("", "void"):
        return [], False
    params, variadic = [], False
    for part in [p.strip() for p in text.split(",")]:
        if part == "...":
            variadic = True
            continue
        try:
            params.append(split_declarator(part))
        except HeaderError as e:
            raise HeaderError(f"{where}: {e}") from None
    return params, variadic


def parse_enumerators(body):
    values, nxt = [], 0
    for item in [e.strip() for e in body.split(",") if e.strip()]:
        if "=" in item:
            name, value = [x.strip() for x in item.split("=", 1)]
            nxt = int(value.rstrip("uUlL"), 0)
        else:
            name = item
        values.append((name, nxt))
        nxt += 1
    return values


def parse_header(statements, header):
    functions, structs, enum_types, enumerators = [], [], [], []
    for st in statements:
        m = re.match(r"^typedef struct(?: \w+)? \{(.*)\} (\w+)$", st)
        if m:
            fields = [field_declarator(f) for f in m.group(1).split(";") if f.strip()]
            structs.append((m.group(2), fields))
            continue
        m = re.match(r"^typedef enum(?: \w+)? \{(.*)\} (\w+)$", st)
        if m:
            enum_types.append(m.group(2))
            enumerators.extend(parse_enumerators(m.group(1)))
            continue
        m = re.match(r"^enum \{(.*)\}$", st)
        if m:
            enumerators.extend(parse_enumerators(m.group(1)))
            continue
        m = re.match(r"^(?:extern )?([\w\s\*]+?)\s*\b(\w+)\s*\((.*)\)$", st)
        if m:
            params, variadic = parse_params(m.group(3), f"{header}: {m.group(2)}")
            functions.append((normalise_type(m.group(1)), m.group(2), params, variadic))
            continue
        raise HeaderError(f"{header}: cannot read the declaration {st!r}")
    return functions, structs, enum_types, enumerators


def c_int_value(text, known):
    """The value of an integer constant expression: literals (with u/l suffixes), the
    constants known so far, + - * / % << >> & | ^ ~ and parentheses. None for anything
    else (an attribute, a string, a floating value)."""
    text = re.sub(r"\b(0[xX][0-9a-fA-F]+|\d+)[uUlL]+\b", r"\1", text.strip())
    if not text:
        return None
    try:
        tree = ast.parse(text, mode="eval")
    except SyntaxError:
        return None
    ops = {
        ast.Add: lambda a, b: a + b,
        ast.Sub: lambda a, b: a - b,
        ast.Mult: lambda a, b: a * b,
        ast.FloorDiv: lambda a, b: a // b,
        ast.Div: lambda a, b: int(a / b),
        ast.Mod: lambda a, b: a % b,
        ast.LShift: lambda a, b: a << b,
        ast.RShift: lambda a, b: a >> b,
        ast.BitAnd: lambda a, b: a & b,
        ast.BitOr: lambda a, b: a | b,
        ast.BitXor: lambda a, b: a ^ b,
    }

    def value(node):
        if isinstance(node, ast.Constant) and type(node.value) is int:
            return node.value
        if isinstance(node, ast.Name) and node.id in known:
            return known[node.id]
        if isinstance(node, ast.UnaryOp) and isinstance(node.op, (ast.USub, ast.UAdd, ast.Invert)):
            v = value(node.operand)
            return {ast.USub: -v, ast.UAdd: v, ast.Invert: ~v}[type(node.op)]
        if isinstance(node, ast.BinOp) and type(node.op) in ops:
            return ops[type(node.op)](value(node.left), value(node.right))
        raise ValueError

    try:
        return value(tree.body)
    except (ValueError, ZeroDivisionError):
        return None


def generate(headers, cc):
    texts = {}
    guards = {}
    for path in headers:
        with open(path, encoding="utf-8") as f:
            texts[path] = f.read()
        g = GUARD_RE.search(texts[path])
        if not g:
            raise HeaderError(f"{path}: no include guard")
        guards[path] = g.group(1)
    include_dirs = sorted({os.path.dirname(os.path.abspath(p)) for p in headers})

    table = {"headers": [], "functions": [], "structs": [], "enum_types": [], "constants": []}
    known = {}
    with tempfile.TemporaryDirectory() as work:
        for name in STANDARD_HEADERS:
            open(os.path.join(work, name), "w", encoding="utf-8").close()
        base = [cc, "-nostdinc", "-I", work] + [a for d in include_dirs for a in ("-I", d)]

        def run(includes, extra):
            source = os.path.join(work, "unit.c")
            with open(source, "w", encoding="utf-8") as f:
                f.writelines(f'#include "{h}"\n' for h in includes)
            return subprocess.run(base + extra + [source], check=True, capture_output=True, text=True).stdout

        for path in headers:
            header = os.path.basename(path)
            # What the header's own includes declare belongs to them: it is taken off.
            deps = INCLUDE_RE.findall(texts[path])
            inherited = set(split_statements(strip_attributes(run(deps, ["-E", "-P"])))) if deps else set()
            own = [s for s in split_statements(strip_attributes(run([os.path.abspath(path)], ["-E", "-P"]))) if s not in inherited]
            functions, structs, enum_types, enumerators = parse_header(own, header)
            macros = {}
            for line in run([os.path.abspath(path)], ["-E", "-dM"]).splitlines():
                m = re.match(r"#define (\w+) (.*)$", line)
                if m:
                    macros[m.group(1)] = m.group(2)
            constants = []
            for m in DEFINE_RE.finditer(texts[path]):
                name, function_like = m.group(1), m.group(2)
                if function_like or name == guards[path] or name not in macros:
                    continue
                value = c_int_value(macros[name], known)
                if value is not None:
                    constants.append((name, value))
                    known[name] = value
            constants.extend(enumerators)
            known.update(enumerators)
            table["headers"].append(header)
            table["functions"].extend((header,) + tuple(f) for f in functions)
            table["structs"].extend((header,) + tuple(s) for s in structs)
            table["enum_types"].extend(enum_types)
            table["constants"].extend((header, n, v) for n, v in constants)
    return table


def render(table):
    # One entry per line, written with repr: the text depends on the headers alone, not
    # on the version of the interpreter that wrote it.
    def block(name, value):
        return f"{name} = (\n" + "".join(f"    {item!r},\n" for item in value) + ")\n"

    return (
        "# SPDX-License-Identifier: MIT\n"
        "# Generated by python/gen_api.py from the public headers: do not edit.\n"
        "# Regenerate: /usr/bin/python3 python/gen_api.py --cc cc (a test checks it is up to date).\n\n"
        "# The headers read, in order.\n"
        + block("HEADERS", tuple(table["headers"]))
        + "\n# (header, result type, name, ((parameter type, parameter name), ...), variadic)\n"
        + block("FUNCTIONS", tuple((h, r, n, tuple(map(tuple, p)), v) for h, r, n, p, v in table["functions"]))
        + "\n# (header, name, ((field type, field name), ...))\n"
        + block("STRUCTS", tuple((h, n, tuple(map(tuple, f))) for h, n, f in table["structs"]))
        + "\n# Enumeration types: passed and returned as int.\n"
        + block("ENUM_TYPES", tuple(table["enum_types"]))
        + "\n# (header, name, value): integer macros and enumerators.\n"
        + block("CONSTANTS", tuple(table["constants"]))
    )


def default_headers():
    """include/*.h (the umbrella header declares nothing itself) and sim/include/*.h."""
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    found = []
    for sub in ("include", os.path.join("sim", "include")):
        d = os.path.join(root, sub)
        found += sorted(os.path.join(d, n) for n in os.listdir(d) if n.endswith(".h") and n != "tarnix.h")
    return found


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--cc", default=os.environ.get("CC", "cc"), help="C compiler used as preprocessor")
    ap.add_argument("--output", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "tarnix", "_api.py"))
    ap.add_argument("--check", action="store_true", help="only tell whether the output is up to date")
    ap.add_argument("headers", nargs="*", help="default: the library's and the simulator's headers")
    args = ap.parse_args(argv)
    if not args.headers:
        args.headers = default_headers()
    try:
        text = render(generate(args.headers, args.cc))
    except (HeaderError, subprocess.CalledProcessError, OSError) as e:
        detail = getattr(e, "stderr", "") or ""
        print(f"gen_api: {e}\n{detail}", file=sys.stderr)
        return 2
    if args.check:
        try:
            with open(args.output, encoding="utf-8") as f:
                current = f.read()
        except FileNotFoundError:
            current = ""
        if current != text:
            print(f"gen_api: {args.output} is out of date with the headers", file=sys.stderr)
            return 1
        return 0
    with open(args.output, "w", encoding="utf-8") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
