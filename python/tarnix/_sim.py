# SPDX-License-Identifier: MIT
"""The simulated board from Python: scenes, the board's own calls and its logs."""

from __future__ import annotations

import ctypes
import os
from collections.abc import Callable
from typing import Any

from ._core import STRUCTS, ArgumentError, Library, _PackageError
from ._helpers import Board, Data, _as_bytes

_current: SimBoard | None = None


def _text(value: bytes | None) -> str:
    return (value or b"").decode(errors="replace")


class SceneError(_PackageError):
    """A scene could not be loaded; the text names the file, line and key."""


class SimBoard(Board):
    """A Board on the simulator, with the simulator's side under .sim."""

    def __init__(self, lib: Library) -> None:
        super().__init__(lib)
        self.sim = Sim(lib)

    def reset(self, scene: str | os.PathLike[str] | None = None, text: str | None = None, name: str = "<scene>") -> None:
        """Closes the modules this board opened, then builds the board anew: from a
        scene file, from scene text, or (neither given) the built-in default board."""
        self.close()
        if text is not None:
            self.sim.load_scene_text(text, name)
        elif scene is not None:
            self.sim.load_scene(scene)
        else:
            self.sim.load_default()


class Sim:
    """The simulator's calls that a script wants most, in Python terms. Every other
    sim* call is on the library under its C name."""

    def __init__(self, lib: Library) -> None:
        self.lib: Any = lib

    def _scene(self, ok: object) -> None:
        if not ok:
            raise SceneError(_text(self.lib.simscene_Error()))

    def load_scene(self, path: str | os.PathLike[str]) -> None:
        self._scene(self.lib.simscene_Load(os.fspath(path)))

    def load_scene_text(self, text: str, name: str = "<scene>") -> None:
        self._scene(self.lib.simscene_LoadText(text, name))

    def load_default(self) -> None:
        self._scene(self.lib.simscene_LoadDefault())

    def reset(self) -> None:
        """The power-on board, nothing attached beyond what it carries."""
        self.lib.simboard_Reset()

    @property
    def now_ns(self) -> int:
        return int(self.lib.simtime_Now())

    def advance(self, ms: float) -> None:
        if not self.lib.simtime_Advance(int(ms * 1_000_000)):
            raise ArgumentError(f"cannot advance virtual time by {ms} ms")

    def i2c_log(self, bus: int) -> list[Any]:
        """The transactions decoded on the bus since the last clear: SIM_I2cEvent list."""
        return _read_log(self.lib.simi2c_LogCount(bus), lambda i, out: self.lib.simi2c_LogGet(bus, i, out),
                         STRUCTS["SIM_I2cEvent"])

    def spi_log(self) -> list[Any]:
        return _read_log(self.lib.simspi_LogCount(), self.lib.simspi_LogGet, STRUCTS["SIM_SpiFrame"])

    def servo_log(self, channel: int) -> list[Any]:
        return _read_log(self.lib.simservo_LogCount(channel),
                         lambda i, out: self.lib.simservo_LogGet(channel, i, out), STRUCTS["SIM_ServoPulse"])

    def com_sent(self, port: int) -> bytes:
        """The bytes the program has sent on the port: virtual time runs on until the
        last byte written has left the line."""
        done, now = self.lib.simcom_TxDoneTime(port), self.lib.simtime_Now()
        if self.lib.simcom_TxPending(port) and done > now:
            self.lib.simtime_Advance(done - now)
        return bytes(self.lib.simcom_TxGet(port, i) for i in range(self.lib.simcom_TxCount(port)))

    def com_feed(self, port: int, data: Data) -> None:
        data = _as_bytes(data)
        if not self.lib.simcom_Feed(port, data, len(data)):
            raise ArgumentError(f"simcom_Feed refused port {port}")

    def eeprom(self, bus: int, addr: int, offset: int, n: int = 1) -> bytes:
        """n cells of the EEPROM at addr, read directly (no bus traffic)."""
        cell = ctypes.c_uint8()
        out = bytearray()
        for i in range(n):
            if not self.lib.simi2c_EepromPeek(bus, addr, (offset + i) & 0xFF, ctypes.byref(cell)):
                raise ArgumentError(f"no EEPROM at 0x{addr:02X} on bus {bus}")
            out.append(cell.value)
        return bytes(out)

    def guest_errors(self) -> list[str]:
        """What the program did that the board's hardware would ignore or refuse."""
        return [_text(self.lib.simboard_GuestError(i)) for i in range(self.lib.simboard_GuestErrorCount())]


def _read_log(count: int, get: Callable[[int, Any], Any], struct: Any) -> list[Any]:
    entries: list[Any] = []
    for i in range(count):
        entry = struct()
        if get(i, ctypes.byref(entry)):
            entries.append(entry)
    return entries


def sim_board(
    scene: str | os.PathLike[str] | None = None, text: str | None = None, name: str = "<scene>"
) -> SimBoard:
    """Loads the simulator library and returns a SimBoard built from the scene file, the
    scene text, or the built-in default board. A board made before is closed first:
    the simulator is one board per process."""
    global _current
    from . import load

    lib = load(sim=True)
    if _current is not None:
        _current.close()
    board = SimBoard(lib)
    board.reset(scene, text, name)
    _current = board
    return board
