# SPDX-License-Identifier: MIT
"""Tarnix from Python: the board's I/O library through ctypes.

Every function of the public C headers is here under its C name (tarnix.i2c_Init,
tarnix.simi2c_AttachSRF08, ...) with the C argument and result types, and so is every
integer constant (tarnix.I2C_SPEED_FAST). On top of them: context managers that open
and close one module (tarnix.I2C, tarnix.ADC, tarnix.RCServo, ...), bytes for buffers,
and TarnixError, which carries the library's error code and text.

One library per process: the real board's (libtarnix.so) or the simulator's
(libtarnix_sim.so). The first call loads it (tarnix.load(sim=...) chooses; without a
choice the environment's TARNIX_SIM=1 picks the simulator, else the real board).
tarnix.sim_board() loads the simulator and builds the default board or a scene:

    import tarnix
    board = tarnix.sim_board()
    print(board.i2c.range_cm(0x70))

See docs/python.md for where the library is looked for.
"""

from __future__ import annotations

import os as _os
from typing import Any

from . import _api
from ._core import STRUCTS, ArgumentError, ArgumentTypeError, Library, LibraryError, TarnixError, candidates, find
from ._enums import (
    ADCCoding,
    ADCRange,
    Baud,
    BoardVersion,
    Duplex,
    I2CSpeed,
    Parity,
    PWMClock,
    RCServoType,
    SimServoFault,
    SimServoFeedback,
    SPIClock,
)
from ._version import __version__

__all__ = [
    "ADC",
    "COM",
    "I2C",
    "IO",
    "PWM",
    "SPI",
    "ADCCoding",
    "ADCRange",
    "ArgumentError",
    "ArgumentTypeError",
    "Baud",
    "Board",
    "BoardVersion",
    "Duplex",
    "I2CSpeed",
    "Library",
    "LibraryError",
    "Parity",
    "PWMClock",
    "RCServo",
    "RCServoType",
    "SceneError",
    "SimBoard",
    "SimServoFault",
    "SimServoFeedback",
    "SPIClock",
    "TarnixError",
    "__version__",
    "board",
    "candidates",
    "find",
    "library",
    "load",
    "sim_board",
]

_library: Library | None = None

C_NAMES = frozenset(f[2] for f in _api.FUNCTIONS)

for _header, _name, _value in _api.CONSTANTS:
    globals()[_name] = _value
globals().update(STRUCTS)


def RCSERVO_MIXWIDTH_CMD(k: int) -> int:
    """A mix value that sends command pulse k (0..7) on its channel for that frame."""
    return 0x7FFFFF00 + k


def _wants_sim() -> bool:
    return _os.environ.get("TARNIX_SIM", "") not in ("", "0")


def load(sim: bool | None = None, path: str | None = None) -> Library:
    """Loads the library once per process and returns it.

    sim: True for the simulator, False for the real board, None for the environment's
    choice (TARNIX_SIM=1: the simulator). path: the library file, else it is looked for
    (TARNIX_SIM_LIBRARY / TARNIX_LIBRARY, TARNIX_LIBRARY_DIR, the install's library
    directory, the system's loader). Without a choice, the library loaded already is
    the one. Asking for the other library once one is loaded is an error: both would
    share the process, each with its own state."""
    global _library
    if _library is not None and sim is None and path is None:
        return _library
    if sim is None:
        sim = _library.sim if _library is not None else _wants_sim()
    if _library is not None:
        if _library.sim != sim or (path is not None and _os.path.realpath(path) != _os.path.realpath(_library.path)):
            raise LibraryError(f"{_library!r} is loaded already: one Tarnix library per process")
        return _library
    lib = Library(path if path is not None else find(sim))
    if lib.sim != sim:
        kind = "the simulator" if sim else "the real board's library"
        raise LibraryError(f"{lib.path} is not {kind}")
    _library = lib
    return lib


def library() -> Library:
    """The loaded library; loads the environment's choice first if none is."""
    return _library if _library is not None else load()


def __getattr__(name: str) -> Any:
    # The C functions, bound on first use; the constants are plain globals (set above).
    if name in C_NAMES:
        return getattr(library(), name)
    raise AttributeError(f"module 'tarnix' has no attribute {name!r}")


def __dir__() -> list[str]:
    return sorted(set(globals()) | C_NAMES)


from ._helpers import ADC, COM, I2C, IO, PWM, SPI, Board, RCServo, board  # noqa: E402
from ._sim import SceneError, SimBoard, sim_board  # noqa: E402
