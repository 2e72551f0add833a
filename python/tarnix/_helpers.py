# SPDX-License-Identifier: MIT
"""Pythonic helpers over the C calls: each class opens its module when it is made and
closes it on close() or at the end of a with block; failures raise TarnixError with the
library's code and text; buffers are bytes."""

from __future__ import annotations

import ctypes
from collections.abc import Callable, Iterable, Mapping
from types import TracebackType
from typing import Any, TypeVar, Union

from . import _api
from ._core import ArgumentError, ArgumentTypeError, Library

_C: dict[str, int] = {name: value for _h, name, value in _api.CONSTANTS}

# What the helpers send: bytes-like, or a sequence of byte values.
Data = Union[bytes, bytearray, memoryview, Iterable[int]]

_M = TypeVar("_M", bound="_Module")
_S = TypeVar("_S", bound="_Closes")


def _lib() -> Library:
    from . import library

    return library()


def _as_bytes(data: Data) -> bytes:
    # bytes(5) would be five zero bytes: a number is refused rather than sent as that.
    if isinstance(data, int):
        raise ArgumentTypeError("pass the bytes to send (bytes, bytearray or a list of numbers), not a number")
    return bytes(data)


def _check(lib: Library, ok: object, function: str) -> None:
    if not ok:
        raise lib.error(function)


class _Closes:
    """Base of the helpers and the board: the library they call, and close() at the end of
    a with block."""

    def __init__(self, lib: Library | None = None) -> None:
        self.lib: Any = lib if lib is not None else _lib()

    def close(self) -> None:
        raise NotImplementedError

    def __enter__(self: _S) -> _S:
        return self

    def __exit__(
        self, kind: type[BaseException] | None, value: BaseException | None, tb: TracebackType | None
    ) -> None:
        self.close()


class _Module(_Closes):
    """Base of the helpers: open in __init__, close once."""

    _opened = False

    def close(self) -> None:
        if self._opened:
            self._opened = False
            self._close()

    def _close(self) -> None:
        raise NotImplementedError

    @property
    def closed(self) -> bool:
        return not self._opened


class IO(_Module):
    """An I/O section (io_Init / io_Close): the processor and its clocks."""

    def __init__(self, lib: Library | None = None) -> None:
        super().__init__(lib)
        section: int = self.lib.io_Init()
        _check(self.lib, section >= 0, "io_Init")
        self.section = section
        self._opened = True

    def _close(self) -> None:
        self.lib.io_Close(self.section)

    @property
    def cpu_id(self) -> int:
        return int(self.lib.io_CpuID())

    @property
    def cpu_mhz(self) -> int:
        return int(self.lib.io_GetCPUCLK())

    @property
    def dram_mhz(self) -> int:
        return int(self.lib.io_GetDRAMCLK())


class I2C(_Module):
    """The I2C service (i2c_Init, or i2c_InitSW with software=True) and whole-buffer
    transfers on module 0. Software I2C takes a non-zero swmode (0 would leave the
    module in hardware mode with its controller unopened) and a step delay in us."""

    def __init__(
        self,
        mode: int | None = None,
        bps: int = 100000,
        software: bool = False,
        swmode: int = 1,
        delay: int = 5,
        lib: Library | None = None,
    ) -> None:
        super().__init__(lib)
        self.software = software
        if software:
            _check(self.lib, self.lib.i2c_InitSW(swmode, delay), "i2c_InitSW")
        else:
            mode = _C["I2C_SPEED_STANDARD"] if mode is None else mode
            _check(self.lib, self.lib.i2c_Init(mode, bps), "i2c_Init")
        self._opened = True

    def _close(self) -> None:
        if self.software:
            self.lib.i2c_CloseSW()
        else:
            self.lib.i2c_Close()

    def write(self, addr: int, data: Data) -> None:
        """Writes the bytes to the device at the 7-bit address."""
        data = _as_bytes(data)
        _check(self.lib, self.lib.i2c_Send(addr, data, len(data)), "i2c_Send")

    def read(self, addr: int, n: int) -> bytes:
        """Reads n bytes from the device."""
        buf = bytearray(max(n, 0))
        _check(self.lib, self.lib.i2c_Receive(addr, buf, n), "i2c_Receive")
        return bytes(buf)

    def read_reg(self, addr: int, reg: int, n: int) -> bytes:
        """Writes the register index, then reads n bytes from there (repeated start)."""
        buf = bytearray(max(n, 0))
        _check(self.lib, self.lib.i2c_SensorRead(addr, reg, buf, n), "i2c_SensorRead")
        return bytes(buf)

    def write_read(self, addr: int, data: Data, n: int) -> bytes:
        """Writes the bytes, then reads n bytes in the same transaction."""
        data = _as_bytes(data)
        buf = bytearray(max(n, 0))
        _check(self.lib, self.lib.i2c_SensorReadEX(addr, data, len(data), buf, n), "i2c_SensorReadEX")
        return bytes(buf)

    def range(self, addr: int = 0x70, command: int = 0x51, wait_ms: int = 70) -> int:
        """One measurement of an SRF08/SRF10 ranger: the ranging command (0x50 inches,
        0x51 centimetres, 0x52 microseconds), a wait while the ranger answers nothing
        (65 ms at the default range), then the first echo from registers 2 and 3."""
        self.write(addr, bytes([0, command]))
        self.lib.delay_ms(wait_ms)
        high, low = self.read_reg(addr, 2, 2)
        return high << 8 | low

    def range_cm(self, addr: int = 0x70) -> int:
        return self.range(addr, 0x51)


class SPI(_Module):
    """The SPI bus (spi_Init, or spi_InitSW with software=True)."""

    def __init__(
        self, clkmode: int | None = None, software: bool = False, delay: int = 1, lib: Library | None = None
    ) -> None:
        super().__init__(lib)
        self.software = software
        if software:
            _check(self.lib, self.lib.spi_InitSW(clkmode or 0, delay), "spi_InitSW")
        else:
            clkmode = _C["SPI_CLK_10MHZ"] if clkmode is None else clkmode
            _check(self.lib, self.lib.spi_Init(clkmode), "spi_Init")
        self._opened = True

    def _close(self) -> None:
        if self.software:
            self.lib.spi_CloseSW()
        else:
            self.lib.spi_Close()

    def exchange(self, byte: int) -> int:
        """Sends one byte and returns the byte received meanwhile."""
        value: int = self.lib.spi_Exchange(byte)
        _check(self.lib, value != _C["SPI_READ_FAILED"], "spi_Exchange")
        return value

    def transfer(self, data: Data) -> bytes:
        return bytes(self.exchange(b) for b in _as_bytes(data))


_ADC_BITS = {7908: 8, 7918: 10, 7928: 12}


class ADC(_Module):
    """The converter on the SPI bus, read with the family of `part` (the board's AD7918
    by default: the adc_ calls); opens the SPI bus too unless it is open already. Reads
    outside batch mode, straight binary by default."""

    def __init__(
        self, clkmode: int | None = None, refin: float = 2.5, part: int = 7918, lib: Library | None = None
    ) -> None:
        super().__init__(lib)
        if part not in _ADC_BITS:
            raise ArgumentError(f"no converter family {part} (7908, 7918 or 7928)")
        self.refin = refin
        self.part = part
        self.bits = _ADC_BITS[part]
        self._spi = None if self.lib.spi_InUse() else SPI(clkmode, lib=self.lib)
        self._opened = True

    def _close(self) -> None:
        if self._spi is not None:
            self._spi.close()

    def read(self, channel: int, input_range: int = _C["ADC_RANGE_2REFIN"], coding: int = _C["ADC_CODING_BINARY"]) -> int:
        """The code of one conversion of VIN<channel> (input_range: ADC_RANGE_* or
        tarnix.ADCRange, coding: ADC_CODING_* or tarnix.ADCCoding)."""
        name = f"ad{self.part}_ReadChannel"
        value: int = getattr(self.lib, name)(channel, input_range, coding)
        _check(self.lib, value != _C["ADC_READ_FAILED"], name)
        return value

    def volts(self, channel: int, input_range: int = _C["ADC_RANGE_2REFIN"]) -> float:
        """VIN<channel> in volts (straight binary, the bottom of the code's step)."""
        span = self.refin * (1 if input_range == _C["ADC_RANGE_REFIN"] else 2)
        return self.read(channel, input_range) * span / (1 << self.bits)

    def read_all(
        self,
        channels: Iterable[int] = range(8),
        input_range: int = _C["ADC_RANGE_2REFIN"],
        coding: int = _C["ADC_CODING_BINARY"],
    ) -> dict[int, int]:
        """One pass of the converter's sequencer over the channels: {channel: code}."""
        wanted = sorted(set(channels))
        mask = 0
        for ch in wanted:
            if not 0 <= ch < _C["ADC_CHANNELS"]:
                raise ArgumentError(f"no ADC channel {ch}")
            mask |= 0x80 >> ch
        _check(self.lib, self.lib.ad79x8_ChangeChannels(mask, input_range, coding), "ad79x8_ChangeChannels")
        values = (ctypes.c_int * _C["ADC_CHANNELS"])()
        name = f"ad{self.part}_ReadMCH2"
        getattr(self.lib, name)(values)
        result = {ch: int(values[ch]) for ch in wanted}
        failed = [ch for ch, v in result.items() if v == _C["ADC_READ_FAILED"]]
        _check(self.lib, not failed, name)
        return result


class PWM(_Module):
    """The PWM service (pwm_Init / pwm_Close)."""

    def __init__(self, lib: Library | None = None) -> None:
        super().__init__(lib)
        _check(self.lib, self.lib.pwm_Init(), "pwm_Init")
        self._opened = True

    def _close(self) -> None:
        self.lib.pwm_Close()

    @property
    def channels(self) -> int:
        return int(self.lib.pwm_NumCh())

    def set_pulse(self, channel: int, period_us: int, duty_us: int) -> None:
        _check(self.lib, self.lib.pwm_SetPulse(channel, period_us, duty_us), "pwm_SetPulse")


def _mask(channels: Iterable[int]) -> int:
    mask = 0
    for ch in channels:
        if not 0 <= ch < 32:
            raise ArgumentError(f"no servo channel {ch}")
        mask |= 1 << ch
    return mask


class RCServo(_Module):
    """The RC servo library on the channels (rcservo_Init / rcservo_Close), each set to
    the built-in feedback or plain servo type first."""

    def __init__(
        self, channels: Iterable[int], feedback: bool = False, home: int = 1500, lib: Library | None = None
    ) -> None:
        super().__init__(lib)
        self.channels = sorted(set(channels))
        self.feedback = feedback
        self.home = home
        mask = _mask(self.channels)
        kind = _C["RCSERVO_TYPE_FEEDBACK"] if feedback else _C["RCSERVO_TYPE_PLAIN"]
        _check(self.lib, self.lib.rcservo_SetServos(mask, kind), "rcservo_SetServos")
        _check(self.lib, self.lib.rcservo_Init(mask), "rcservo_Init")
        self._opened = True
        self._playing = False

    def _close(self) -> None:
        self.lib.rcservo_Close()

    def position(self, channel: int, cmd: int = 0) -> int:
        """A feedback servo's position in microseconds (capture mode)."""
        if self._playing:
            self.lib.rcservo_EnterCaptureMode()
            self._playing = False
        value: int = self.lib.rcservo_ReadPosition(channel, cmd)
        _check(self.lib, value != _C["RCSERVO_READ_FAILED"], "rcservo_ReadPosition")
        return value

    def positions(self, cmd: int = 0) -> dict[int, int | None]:
        """{channel: position} of every channel opened, None where the read failed."""
        if self._playing:
            self.lib.rcservo_EnterCaptureMode()
            self._playing = False
        out = (ctypes.c_uint32 * 32)()
        self.lib.rcservo_ReadPositions(_mask(self.channels), cmd, out)
        return {ch: None if out[ch] == _C["RCSERVO_READ_FAILED"] else int(out[ch]) for ch in self.channels}

    def _play(self) -> None:
        # Feedback servos start play mode where they are; plain servos, whose position
        # cannot be read, start at the home width.
        if not self._playing:
            if self.feedback:
                self.lib.rcservo_EnterPlayMode()
            else:
                widths = [0] * 32
                for ch in self.channels:
                    widths[ch] = self.home
                self.lib.rcservo_EnterPlayMode_NOFB(widths)
            self._playing = True

    def move(self, channel: int, width_us: int, duration_ms: int = 0) -> None:
        """Moves one servo to the width over the duration (play mode); returns when the
        motion has ended."""
        self._play()
        self.lib.rcservo_MoveOne(channel, width_us, duration_ms)

    def move_to(self, frame: Mapping[int, int] | Iterable[tuple[int, int]], duration_ms: int = 0) -> None:
        """Moves the servos to {channel: width} at once over the duration (play mode);
        channels left out keep their targets."""
        self._play()
        widths = [0] * 32
        for ch, width in dict(frame).items():
            _mask([ch])
            widths[ch] = width
        self.lib.rcservo_MoveTo(widths, duration_ms)


class COM(_Module):
    """Serial port `port` (0..3: COM1..COM4), opened with com_Init in the bus mode."""

    def __init__(
        self,
        port: int,
        duplex: int = _C["COM_FDUPLEX"],
        baud: int | None = None,
        device: str | None = None,
        lib: Library | None = None,
    ) -> None:
        super().__init__(lib)
        self.port = port
        if device is not None:
            _check(self.lib, self.lib.com_SetDevice(port, device), "com_SetDevice")
        _check(self.lib, self.lib.com_Init(port, duplex), "com_Init")
        self._opened = True
        if baud is not None:
            try:
                _check(self.lib, self.lib.com_SetBaud(port, baud), "com_SetBaud")
            except Exception:
                self.close()
                raise

    def _close(self) -> None:
        self.lib.com_Close(self.port)

    def send(self, data: Data) -> None:
        data = _as_bytes(data)
        _check(self.lib, self.lib.com_Send(self.port, data, len(data)), "com_Send")

    def print(self, text: str | bytes) -> None:
        """Sends the text as it is (no format: a % goes out as a %)."""
        _check(self.lib, self.lib.com_printf(self.port, text), "com_printf")

    def receive(self, n: int) -> bytes:
        """Receives exactly n bytes, or raises (time-out 720)."""
        buf = bytearray(max(n, 0))
        _check(self.lib, self.lib.com_Receive(self.port, buf, n), "com_Receive")
        return bytes(buf)

    @property
    def waiting(self) -> int:
        """Bytes received and not read yet."""
        n: int = self.lib.com_QueryRFIFO(self.port)
        _check(self.lib, n >= 0, "com_QueryRFIFO")
        return n

    def servo_trx(self, packet: Data, reply_len: int) -> bytes:
        """The servo-bus exchange: sends the packet, returns the reply_len reply bytes."""
        packet = _as_bytes(packet)
        reply = bytearray(max(reply_len, 0))
        ok = self.lib.com_ServoTRX(self.port, packet, len(packet), reply, reply_len)
        _check(self.lib, ok, "com_ServoTRX")
        return bytes(reply)


class Board(_Closes):
    """The board's modules on demand: each is opened at its first use and all are closed
    by close() or at the end of a with block."""

    def __init__(self, lib: Library | None = None) -> None:
        super().__init__(lib)
        self._modules: dict[object, _Module] = {}

    def _module(self, key: object, make: Callable[[], _M]) -> _M:
        module = self._modules.get(key)
        if module is None or module.closed:
            made = make()
            self._modules[key] = made
            return made
        return module  # type: ignore[return-value]  # made by the same `make` before

    @property
    def io(self) -> IO:
        return self._module("io", lambda: IO(self.lib))

    @property
    def i2c(self) -> I2C:
        return self._module("i2c", lambda: I2C(lib=self.lib))

    @property
    def spi(self) -> SPI:
        return self._module("spi", lambda: SPI(lib=self.lib))

    @property
    def adc(self) -> ADC:
        return self._module("adc", lambda: ADC(lib=self.lib))

    @property
    def pwm(self) -> PWM:
        return self._module("pwm", lambda: PWM(self.lib))

    def servos(self, channels: Iterable[int], feedback: bool = False) -> RCServo:
        """The RC servo library on the channels (the one RCServo of the board)."""
        channels = sorted(set(channels))
        old = self._modules.get("servos")
        if isinstance(old, RCServo) and not old.closed and (old.channels, old.feedback) != (channels, feedback):
            old.close()
        return self._module("servos", lambda: RCServo(channels, feedback, lib=self.lib))

    def com(self, port: int, **options: Any) -> COM:
        return self._module(("com", port), lambda: COM(port, lib=self.lib, **options))

    def info(self) -> dict[str, int]:
        """Board version, CPU code and clocks, PWM channel count."""
        io = self.io
        # The channel count is known while the PWM service is open (the servo library
        # holds it too); otherwise it is opened for the count alone.
        if self.lib.pwm_InUse() or self.lib.rcservo_InUse():
            channels = self.lib.pwm_NumCh()
        else:
            with PWM(self.lib) as pwm:
                channels = pwm.channels
        return {
            "version": int(self.lib.tarnix_GetVTVer()),
            "cpu": io.cpu_id,
            "cpu_mhz": io.cpu_mhz,
            "dram_mhz": io.dram_mhz,
            "pwm_channels": int(channels),
        }

    def close(self) -> None:
        # Dependents first: the converter holds the SPI bus, the modules an I/O section.
        for key in reversed(list(self._modules)):
            self._modules.pop(key).close()



def board() -> Board:
    """A Board on the library the environment chooses (see tarnix.load)."""
    return Board()
