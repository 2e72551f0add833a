# SPDX-License-Identifier: MIT
"""The binding table against the headers and the built libraries."""

import ctypes
import os
import subprocess
import sys

import pytest

import tarnix
from tarnix import _api, _core

from conftest import SOURCE_DIR

NM = os.environ.get("TARNIX_NM", "nm")
CC = os.environ.get("TARNIX_CC", "cc")
GEN = os.path.join(SOURCE_DIR, "python", "gen_api.py")


def exported_functions(path):
    out = subprocess.run([NM, "-D", "--defined-only", path], check=True, capture_output=True, text=True).stdout
    return {f[2] for f in (line.split() for line in out.splitlines()) if len(f) == 3 and f[1] == "T"}


def test_table_is_up_to_date_with_the_headers():
    run = subprocess.run([sys.executable, GEN, "--cc", CC, "--check"], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr + f"\nregenerate: {sys.executable} {GEN} --cc {CC}"


def test_every_export_of_the_simulator_library_is_bound(lib):
    exported = exported_functions(lib.path)
    assert exported - set(lib.functions) == set()
    assert lib.missing == [], "declared in a header but not exported"
    lists = os.path.join(SOURCE_DIR, "tests", "exports")
    listed = set()
    for name in os.listdir(lists):
        if name.endswith(".txt"):
            with open(os.path.join(lists, name), encoding="utf-8") as f:
                listed |= {line.strip() for line in f if line.strip() and not line.startswith("#")}
    assert listed and listed - set(lib.functions) == set()


def test_every_export_of_the_real_library_is_in_the_table():
    # Read with nm only: the real board's library is never loaded here.
    path = os.environ.get("TARNIX_REAL_LIBRARY_FILE")
    if not path:
        pytest.skip("TARNIX_REAL_LIBRARY_FILE not set")
    exported = exported_functions(path)
    library_names = {f[2] for f in _api.FUNCTIONS if f[0] not in _core.SIM_HEADERS}
    assert exported == library_names


@pytest.mark.parametrize(
    "name, argtypes, restype",
    [
        ("i2c_Init", [ctypes.c_int, ctypes.c_uint32], ctypes.c_bool),
        ("i2cmaster_Read1", [ctypes.c_int, ctypes.c_bool], ctypes.c_uint),
        ("io_outpb", [ctypes.c_uint16, ctypes.c_uint8], None),
        ("timer_nowtime", [], ctypes.c_uint32),
        ("simtime_Now", [], ctypes.c_uint64),
        ("simspi_SetInput", [ctypes.c_int, ctypes.c_double], ctypes.c_bool),
        ("simcom_SetBus", [ctypes.c_int, ctypes.c_int], ctypes.c_bool),
        ("tarnix_GetErrMsg", [], ctypes.c_char_p),
        ("adc_ReadMCH", [], ctypes.POINTER(ctypes.c_int)),
        ("simport_LogGet", [ctypes.c_size_t, ctypes.POINTER(tarnix.SIM_PortAccess)], ctypes.c_bool),
    ],
)
def test_signatures(lib, name, argtypes, restype):
    raw = getattr(lib._dll, name)
    assert list(raw.argtypes) == argtypes
    assert raw.restype == restype


def test_macro_built_wrappers_are_bound_with_their_own_signature(lib):
    assert [t for t, _ in _params("i2c1_SetSpeed")] == ["int", "uint32_t"]
    assert [t for t, _ in _params("i2c0master_ReadSecondLast")] == []
    assert lib.i2c0_ReadStatREG is not None and lib.i2c1slave_SetAddr is not None


def _params(name):
    return next(f[3] for f in _api.FUNCTIONS if f[2] == name)


def test_structures_have_the_c_layout(tmp_path):
    # A C program built from the same headers prints each structure's size and field
    # offsets; ctypes must agree, or every log read would be garbage.
    lines = ["#include <stddef.h>", "#include <stdio.h>"]
    lines += [f'#include "{h}"' for h in _api.HEADERS]
    lines.append("int main(void) {")
    for _h, name, fields in _api.STRUCTS:
        lines.append(f'  printf("{name} %zu\\n", sizeof({name}));')
        for _t, field in fields:
            lines.append(f'  printf("{name}.{field} %zu\\n", offsetof({name}, {field}));')
    lines.append("  return 0;\n}")
    source = tmp_path / "layout.c"
    source.write_text("\n".join(lines) + "\n")
    exe = tmp_path / "layout"
    includes = ["-I", os.path.join(SOURCE_DIR, "include"), "-I", os.path.join(SOURCE_DIR, "sim", "include")]
    subprocess.run([CC, *includes, str(source), "-o", str(exe)], check=True)
    expected = dict(line.rsplit(" ", 1) for line in subprocess.run([str(exe)], check=True, capture_output=True,
                                                                    text=True).stdout.splitlines())
    got = {}
    for _h, name, fields in _api.STRUCTS:
        struct = getattr(tarnix, name)
        got[name] = str(ctypes.sizeof(struct))
        for _t, field in fields:
            got[f"{name}.{field}"] = str(getattr(struct, field).offset)
    assert got == expected


def test_constants_come_from_the_headers():
    assert (tarnix.I2C_SPEED_FAST, tarnix.COM_UBAUD_9600, tarnix.ADC_READ_FAILED) == (1, 12, 0x7FFF)
    assert tarnix.SIMSERVO_FAULT_SILENT == 1, "a define continued over lines"
    assert (tarnix.SIMCOM_SET_QUEUES, tarnix.SIMI2C_STOP, tarnix.SIMCOM_STOP_TWO) == (14, 4, 2), "enumerators"
    assert tarnix.RCSERVO_READ_FAILED == 0xFFFFFFFF
    assert tarnix.RCSERVO_MIXWIDTH_CMD(3) == 0x7FFFFF03


def test_constants_agree_where_headers_share_a_name():
    seen = {}
    for header, name, value in _api.CONSTANTS:
        assert seen.setdefault(name, value) == value, f"{name} differs in {header}"


def test_module_level_c_names_reach_the_loaded_library(lib):
    assert tarnix.simtime_Now() >= 0
    assert tarnix.i2c_Init is lib.i2c_Init
    with pytest.raises(AttributeError):
        tarnix.no_such_function


def test_one_library_per_process(lib):
    with pytest.raises(tarnix.LibraryError, match="one Tarnix library per process"):
        tarnix.load(sim=False)
    assert tarnix.load(sim=True) is lib


def test_real_library_is_found_by_environment_without_loading_it(monkeypatch, tmp_path):
    fake = tmp_path / "libtarnix.so.0"
    fake.write_bytes(b"")
    monkeypatch.delenv("TARNIX_LIBRARY", raising=False)
    monkeypatch.setenv("TARNIX_LIBRARY_DIR", str(tmp_path))
    assert tarnix.find(sim=False) == str(fake)
    monkeypatch.setenv("TARNIX_LIBRARY", str(tmp_path / "absent.so"))
    with pytest.raises(tarnix.LibraryError, match="absent.so"):
        tarnix.find(sim=False)
