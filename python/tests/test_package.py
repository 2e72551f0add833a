# SPDX-License-Identifier: MIT
"""The package as a distribution: its version, its enums against the headers' constants,
one error base, and a public surface without parameters that hide builtins."""

import builtins
import inspect
import os
import re

import pytest

import tarnix
from tarnix import _api

from conftest import SOURCE_DIR

RAW = {name: value for _h, name, value in _api.CONSTANTS}


def test_version_is_the_projects_one_version():
    with open(os.path.join(SOURCE_DIR, "CMakeLists.txt"), encoding="utf-8") as f:
        project = re.search(r"^project\(tarnix VERSION ([0-9.]+)", f.read(), re.M)
    assert project is not None
    assert tarnix.__version__ == project.group(1)


def _raw_name(enum, member):
    """The header's name of an enum member."""
    special = {
        ("ADCRange", "TWO_REFIN"): "ADC_RANGE_2REFIN",
        ("Duplex", "FULL"): "COM_FDUPLEX",
        ("Duplex", "HALF"): "COM_HDUPLEX",
        ("Duplex", "HALF_RTS"): "COM_HDUPLEX_RTS",
        ("Duplex", "HALF_ANY"): "COM_HDUPLEX_ANY",
        ("Parity", "NONE"): "COM_NOPARITY",
        ("Parity", "ODD"): "COM_ODDPARITY",
        ("Parity", "EVEN"): "COM_EVENPARITY",
    }
    if (enum.__name__, member) in special:
        return special[(enum.__name__, member)]
    megahertz = {"SPIClock": "SPI_CLK_", "PWMClock": "PWM_CLOCK_"}
    if enum.__name__ in megahertz:
        return megahertz[enum.__name__] + member[len("MHZ_") :] + "MHZ"
    prefixes = {
        "I2CSpeed": "I2C_SPEED_",
        "ADCRange": "ADC_RANGE_",
        "ADCCoding": "ADC_CODING_",
        "RCServoType": "RCSERVO_TYPE_",
        "Baud": "COM_UBAUD_",
        "BoardVersion": "VTVER_",
        "SimServoFeedback": "SIMSERVO_FEEDBACK_",
        "SimServoFault": "SIMSERVO_FAULT_",
    }
    strip = 1 if enum.__name__ in ("Baud", "BoardVersion") else 0
    return prefixes[enum.__name__] + member[strip:]


ENUMS = [
    tarnix.I2CSpeed,
    tarnix.SPIClock,
    tarnix.ADCRange,
    tarnix.ADCCoding,
    tarnix.PWMClock,
    tarnix.RCServoType,
    tarnix.Duplex,
    tarnix.Baud,
    tarnix.Parity,
    tarnix.BoardVersion,
    tarnix.SimServoFeedback,
    tarnix.SimServoFault,
]


@pytest.mark.parametrize("enum", ENUMS, ids=lambda e: e.__name__)
def test_enum_members_are_the_header_constants(enum):
    for member in enum:
        name = _raw_name(enum, member.name)
        assert name in RAW, f"{enum.__name__}.{member.name}: no constant {name}"
        assert member == RAW[name] == getattr(tarnix, name)


def test_enums_pass_to_the_calls_as_their_numbers(board):
    with tarnix.I2C(mode=tarnix.I2CSpeed.FAST) as i2c:
        assert i2c.read_reg(0x70, 0, 1) != b""


def test_every_error_of_the_package_is_a_tarnix_error(board, lib):
    for error in (tarnix.LibraryError, tarnix.SceneError, tarnix.ArgumentError, tarnix.ArgumentTypeError):
        assert issubclass(error, tarnix.TarnixError)
    with pytest.raises(tarnix.TarnixError):
        board.sim.load_scene_text("[board]\nversion = 12345\n")
    with pytest.raises(tarnix.TarnixError):
        board.servos([40])
    with pytest.raises(tarnix.TarnixError):
        board.com(0).send(5)
    with pytest.raises(tarnix.TarnixError) as call:
        tarnix.I2C(lib=lib).read(0x33, 1)
    assert call.value.function == "i2c_Receive" and call.value.code != 0
    # The argument errors stay what Python code expects of bad arguments.
    with pytest.raises(ValueError):
        board.servos([40])
    with pytest.raises(TypeError):
        board.com(0).send(5)


def _public_callables():
    for name in tarnix.__all__:
        obj = getattr(tarnix, name)
        if inspect.isclass(obj):
            for attr, member in vars(obj).items():
                if attr.startswith("_") and attr != "__init__":
                    continue
                target = member.fget if isinstance(member, property) else member
                if callable(target):
                    yield f"{name}.{attr}", target
        elif callable(obj):
            yield name, obj


def test_no_public_parameter_hides_a_builtin():
    hidden = []
    for where, function in _public_callables():
        try:
            parameters = inspect.signature(function).parameters
        except (TypeError, ValueError):
            continue
        hidden += [f"{where}({p})" for p in parameters if p in vars(builtins)]
    assert hidden == []


def test_the_package_is_typed():
    assert os.path.exists(os.path.join(os.path.dirname(tarnix.__file__), "py.typed"))
