# SPDX-License-Identifier: MIT
"""The ctypes layer: finding and loading a Tarnix library, and binding every function of
the generated table under its C name."""

from __future__ import annotations

import ctypes
import importlib
import os
import re
from collections.abc import Callable, Sequence
from typing import Any

from . import _api

SIM_HEADERS = frozenset(h for h in _api.HEADERS if h.startswith("sim"))

SIM_NAMES = ("libtarnix_sim.so.0", "libtarnix_sim.so")
REAL_NAMES = ("libtarnix.so.0", "libtarnix.so")


class TarnixError(Exception):
    """Every error the package raises. Raised as itself, a call of the library failed:
    `code` and `message` are the library's error code and text (tarnix_GetErrCode,
    tarnix_GetErrMsg) right after the failure and `function` names the C call. The
    package's other errors (LibraryError, SceneError, ArgumentError) derive from it and
    carry only a message (function None, code 0)."""

    function: str | None
    code: int
    message: str

    def __init__(self, function: str | None, code: int, message: str) -> None:
        super().__init__(function, code, message)
        self.function = function
        self.code = code
        self.message = message

    def __str__(self) -> str:
        if self.function is None:
            return self.message
        return f"{self.function}: error {self.code}: {self.message}"


class _PackageError(TarnixError):
    """An error of the package itself rather than of a library call: a message only."""

    def __init__(self, message: str) -> None:
        super().__init__(None, 0, message)


class LibraryError(_PackageError):
    """The library cannot be found or loaded, or is not the variant asked for."""


class ArgumentError(_PackageError, ValueError):
    """An argument the package refuses before any call (a channel that does not exist,
    a buffer shorter than the call would use); also a ValueError."""


class ArgumentTypeError(_PackageError, TypeError):
    """An argument of the wrong kind (a number where bytes are asked for, bytes where
    the call writes); also a TypeError."""


# --- Types --------------------------------------------------------------------------------

_SCALARS: dict[str, Any] = {
    "void": None,
    "bool": ctypes.c_bool,
    "char": ctypes.c_char,
    "signed char": ctypes.c_byte,
    "unsigned char": ctypes.c_ubyte,
    "short": ctypes.c_short,
    "unsigned short": ctypes.c_ushort,
    "int": ctypes.c_int,
    "unsigned": ctypes.c_uint,
    "unsigned int": ctypes.c_uint,
    "long": ctypes.c_long,
    "unsigned long": ctypes.c_ulong,
    "long long": ctypes.c_longlong,
    "unsigned long long": ctypes.c_ulonglong,
    "int8_t": ctypes.c_int8,
    "int16_t": ctypes.c_int16,
    "int32_t": ctypes.c_int32,
    "int64_t": ctypes.c_int64,
    "uint8_t": ctypes.c_uint8,
    "uint16_t": ctypes.c_uint16,
    "uint32_t": ctypes.c_uint32,
    "uint64_t": ctypes.c_uint64,
    "size_t": ctypes.c_size_t,
    "double": ctypes.c_double,
    "float": ctypes.c_float,
}
_BYTE_TYPES = ("unsigned char", "uint8_t", "char")

STRUCTS: dict[str, Any] = {}
for _header, _name, _fields in _api.STRUCTS:
    STRUCTS[_name] = None  # known before its fields, for pointers to itself


def _scalar(name: str) -> Any:
    array = re.fullmatch(r"(.+)\[(\d+)\]", name)
    if array:
        return _scalar(array.group(1)) * int(array.group(2))
    if name in _SCALARS:
        return _SCALARS[name]
    if name in _api.ENUM_TYPES:
        return ctypes.c_int
    if name in STRUCTS and STRUCTS[name] is not None:
        return STRUCTS[name]
    raise LibraryError(f"no ctypes type for the C type {name!r}")


def _struct_repr(self: ctypes.Structure) -> str:
    fields = ", ".join(f"{n}={getattr(self, n)!r}" for n, _ in self._fields_)
    return f"{type(self).__name__}({fields})"


for _header, _name, _fields in _api.STRUCTS:
    STRUCTS[_name] = type(
        _name,
        (ctypes.Structure,),
        {
            "_fields_": [(n, _scalar(t)) for t, n in _fields],
            "__repr__": _struct_repr,
            "__doc__": f"struct {_name} of {_header}",
        },
    )


class _Text:
    """const char*: str (UTF-8), bytes or None."""

    @classmethod
    def from_param(cls, obj: Any) -> Any:
        if isinstance(obj, str):
            obj = obj.encode()
        return ctypes.c_char_p.from_param(obj)


def _buffer_length(obj: object) -> int | None:
    """Elements a ctypes array holds; None for what has no known size (a pointer)."""
    if isinstance(obj, ctypes.Array):
        return len(obj)
    return None


class _InBytes:
    """const unsigned char*: bytes-like (copied for the call), a ctypes array or None."""

    @classmethod
    def from_param(cls, obj: Any) -> Any:
        if obj is None:
            return None
        if isinstance(obj, (bytes, bytearray, memoryview)):
            data = bytes(obj)
            return (ctypes.c_ubyte * max(len(data), 1)).from_buffer_copy(data or b"\0")
        return ctypes.POINTER(ctypes.c_ubyte).from_param(obj)


class _OutBytes:
    """unsigned char* the call fills: a bytearray (filled in place), a ctypes array or None.
    bytes are refused: what the call writes would be lost."""

    @classmethod
    def from_param(cls, obj: Any) -> Any:
        if obj is None:
            return None
        if isinstance(obj, bytearray):
            if not obj:
                return (ctypes.c_ubyte * 1)()
            return (ctypes.c_ubyte * len(obj)).from_buffer(obj)
        if isinstance(obj, (bytes, memoryview)):
            raise ArgumentTypeError("the call writes into this buffer: pass a bytearray, not bytes")
        return ctypes.POINTER(ctypes.c_ubyte).from_param(obj)


def _in_array(ctype: Any) -> type:
    """const T*: a sequence of numbers (copied for the call), a ctypes array or None."""
    pointer = ctypes.POINTER(ctype)

    class InArray:
        @classmethod
        def from_param(cls, obj: Any) -> Any:
            if obj is None:
                return None
            if isinstance(obj, (list, tuple, range)):
                return (ctype * max(len(obj), 1))(*obj)
            return pointer.from_param(obj)

    InArray.__name__ = f"const_{ctype.__name__}_array"
    return InArray


def param_type(ctype_text: str) -> Any:
    """The ctypes argument type of a C parameter type."""
    if ctype_text == "const char*":
        return _Text
    if ctype_text == "void*" or ctype_text == "const void*":
        return ctypes.c_void_p
    if ctype_text.endswith("*"):
        base = ctype_text[:-1]
        const = base.startswith("const ")
        if const:
            base = base[len("const ") :]
        if base in _BYTE_TYPES:
            return _InBytes if const else _OutBytes
        target = _scalar(base)
        if const and target in _SCALARS.values():
            return _in_array(target)
        return ctypes.POINTER(target)
    return _scalar(ctype_text)


def result_type(ctype_text: str) -> Any:
    """The ctypes result type of a C function's result type."""
    if ctype_text in ("const char*", "char*"):
        return ctypes.c_char_p
    if ctype_text in ("void*", "const void*"):
        return ctypes.c_void_p
    if ctype_text.endswith("*"):
        base = ctype_text[:-1]
        if base.startswith("const "):
            base = base[len("const ") :]
        return ctypes.POINTER(_scalar(base))
    return _scalar(ctype_text)


# --- Buffer checks ------------------------------------------------------------------------

# Parameters that give the number of elements the buffer before them holds.
_COUNT_NAMES = {"len", "size", "n", "slen", "rlen", "csize", "max"}

# Arrays whose length the callee knows without being told: it reads or fills that many.
_FIXED_LENGTHS: list[tuple[re.Pattern[str], re.Pattern[str], int]] = [
    (re.compile(r"^rcservo_"), re.compile(r"^(frame|widths|positions|mix)$"), 32),
    (re.compile(r"^(ad79\d8|adc)_ReadMCH2$"), re.compile(r"^values$"), 8),
    (re.compile(r"^simservo_SetCommands$"), re.compile(r"^widths_us$"), 8),
]


def _length_of(value: object) -> int | None:
    if isinstance(value, (bytes, bytearray, memoryview, list, tuple, range)):
        return len(value)
    return _buffer_length(value)


_Params = Sequence[tuple[str, str]]
_Check = tuple[int, "int | None", "int | None"]


def _checks_for(name: str, params: _Params) -> list[_Check]:
    """(parameter index, count index or None, fixed length or None) per checked buffer."""
    checks: list[_Check] = []
    for i, (ctype_text, pname) in enumerate(params):
        if not ctype_text.endswith("*") or ctype_text in ("char*", "const char*", "void*", "const void*"):
            continue
        fixed = next((n for f, p, n in _FIXED_LENGTHS if f.match(name) and p.match(pname)), None)
        count = None
        if i + 1 < len(params) and params[i + 1][1] in _COUNT_NAMES:
            count = i + 1
        if fixed is not None or count is not None:
            checks.append((i, count, fixed))
    return checks


def _guarded(name: str, function: Any, params: _Params, checks: list[_Check]) -> Callable[..., Any]:
    """Refuses a buffer shorter than what the call would read or write: in C that would
    run past the buffer, in Python it would corrupt the interpreter's memory."""

    def call(*args: Any) -> Any:
        for index, count, fixed in checks:
            if index >= len(args) or args[index] is None:
                continue
            have = _length_of(args[index])
            if have is None:
                continue  # a raw pointer: the caller vouches for it, as in C
            need = fixed if fixed is not None else args[count] if count is not None and count < len(args) else 0
            if isinstance(need, int) and need > have:
                raise ArgumentError(
                    f"{name}: {params[index][1]} holds {have} elements, the call uses {need}"
                )
        return function(*args)

    call.__name__ = name
    setattr(call, "raw", function)
    return call


# --- Library ------------------------------------------------------------------------------


def _describe(restype: str, name: str, params: _Params, variadic: bool) -> str:
    args = ", ".join(f"{t} {n}" for t, n in params) + (", ..." if variadic else "")
    return f"{restype} {name}({args or 'void'})"


class Library:
    """One loaded Tarnix library (the real board's or the simulator's) with every function
    of the public headers bound under its C name, with the C argument and result types.

    Buffers: `const unsigned char*` takes bytes; `unsigned char*` takes a bytearray the call
    fills; `const uint32_t*` and the like take a list of numbers; other pointers take
    ctypes objects (ctypes.byref, arrays). `const char*` takes str or bytes and results of
    that type come back as bytes. Variadic printf-style calls take the finished text in
    place of the format and its arguments: com_printf(0, "x=5\\r\\n")."""

    path: str
    sim: bool
    functions: dict[str, Callable[..., Any]]
    missing: list[str]
    signatures: dict[str, str]

    def __init__(self, path: str) -> None:
        try:
            self._dll = ctypes.CDLL(path)
        except OSError as e:
            raise LibraryError(f"cannot load {path}: {e}") from None
        self.path = path
        self.functions = {}
        self.missing = []
        self.signatures = {}
        for header, restype, name, params, variadic in _api.FUNCTIONS:
            self.signatures[name] = _describe(restype, name, params, variadic)
            try:
                raw = getattr(self._dll, name)
            except AttributeError:
                self.missing.append(name)
                continue
            function: Callable[..., Any]
            if variadic:
                function = self._bind_variadic(raw, restype, name, params)
            else:
                raw.argtypes = [param_type(t) for t, _ in params]
                raw.restype = result_type(restype)
                checks = _checks_for(name, params)
                function = _guarded(name, raw, params, checks) if checks else raw
            self.functions[name] = function
            setattr(self, name, function)
            if function is not raw:
                function.__doc__ = self.signatures[name]
        self.sim = "simboard_Reset" in self.functions

    @staticmethod
    def _bind_variadic(raw: Any, restype: str, name: str, params: _Params) -> Callable[..., Any]:
        # The format is always "%s" with the caller's text as its one argument: text that
        # holds a % then goes out as it is, and nothing reads arguments that were never
        # passed.
        raw.argtypes = [param_type(t) for t, _ in params] + [_Text]
        raw.restype = result_type(restype)
        fixed = len(params) - 1

        def call(*args: Any) -> Any:
            if len(args) != fixed + 1:
                names = ", ".join([n for _, n in params[:-1]] + ["text"])
                raise ArgumentTypeError(f"{name}({names}) takes {fixed + 1} arguments, {len(args)} given")
            *head, text = args
            if text is None:
                return raw(*head, None, None)
            return raw(*head, b"%s", text)

        call.__name__ = name
        call.__doc__ = f"{name}: the finished text in place of the format and its arguments."
        return call

    def __getattr__(self, name: str) -> Any:
        # Only reached for names the library lacks.
        if name in self.__dict__.get("signatures", {}):
            what = "the simulator's" if not self.__dict__.get("sim") else "a"
            raise AttributeError(f"{name} is {what} function this library ({self.path}) does not export")
        raise AttributeError(name)

    def last_error(self) -> tuple[int, str]:
        """(code, message) of the library's error slot."""
        message: bytes | None = self.tarnix_GetErrMsg()
        code: int = self.tarnix_GetErrCode()
        return code, (message or b"").decode(errors="replace")

    def error(self, function: str) -> TarnixError:
        """A TarnixError for the failed call `function`, from the error slot."""
        code, message = self.last_error()
        return TarnixError(function, code, message)

    def __repr__(self) -> str:
        kind = "simulator" if self.sim else "board"
        return f"<tarnix.Library {kind} {self.path}>"


# --- Finding the library ------------------------------------------------------------------


def _install_dirs() -> list[str]:
    here = os.path.dirname(os.path.abspath(__file__))
    try:
        # Written by the build's install rule; absent in the source tree and from pip.
        _paths = importlib.import_module(f"{__package__}._paths")
    except ImportError:
        # Not installed by the build: run from the source tree, the default build's
        # libraries are beside it; installed by pip, the system's loader finds them.
        return [os.path.normpath(os.path.join(here, "..", "..", "build", "default", d)) for d in ("sim", "src")]
    return [os.path.normpath(os.path.join(here, _paths.LIBDIR_RELATIVE)), str(_paths.LIBDIR)]


def candidates(sim: bool) -> list[str]:
    """Where load() looks, in order (a bare name goes to the system's loader)."""
    env_file = os.environ.get("TARNIX_SIM_LIBRARY" if sim else "TARNIX_LIBRARY")
    if env_file:
        return [env_file]
    names = SIM_NAMES if sim else REAL_NAMES
    dirs = [d for d in os.environ.get("TARNIX_LIBRARY_DIR", "").split(os.pathsep) if d]
    dirs += _install_dirs()
    found = [os.path.join(d, n) for d in dirs for n in names]
    return found + list(names)


def find(sim: bool) -> str:
    """The first candidate that exists, else the bare library name for the system's
    loader (nothing is loaded here)."""
    paths = candidates(sim)
    for path in paths:
        if os.sep in path and os.path.exists(path):
            return path
    if os.sep in paths[0]:
        raise LibraryError(f"no Tarnix library at {paths[0]}")
    return next(p for p in paths if os.sep not in p)
