# SPDX-License-Identifier: MIT
"""The Pythonic layer on the simulated board: scenes, module helpers, errors, buffers."""

import ctypes
import math
import os
import subprocess
import sys

import pytest

import tarnix

from conftest import SOURCE_DIR


# --- The ranger and the EEPROM on I2C bus 0 -------------------------------------------------


@pytest.mark.parametrize("mm, command, expected", [(1230, 0x51, 123), (2500, 0x51, 250), (1230, 0x50, 48)])
def test_ranger_reads_the_scene_distance(board, lib, mm, command, expected):
    assert lib.simi2c_SetRangerDistance(0, 0x70, mm)
    assert board.i2c.range(0x70, command) == expected


def test_software_i2c_reaches_the_same_devices(board, lib):
    with tarnix.I2C(software=True) as i2c:
        assert i2c.range_cm(0x70) == 123
        i2c.write(0x50, [0x05, 0x5A])
        lib.delay_ms(10)
        assert i2c.read_reg(0x50, 0x05, 1) == b"\x5a"
        with pytest.raises(TypeError, match="not a number"):
            i2c.write(0x50, 5)  # bytes(5) would send five zero bytes


def test_ranger_one_liner_from_a_fresh_interpreter():
    env = dict(os.environ, PYTHONPATH=os.path.join(SOURCE_DIR, "python"))
    code = "import tarnix; print(tarnix.sim_board().i2c.range_cm(0x70))"
    run = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    assert run.stdout == "123\n"


def test_eeprom_write_then_read_back(board, lib):
    board.i2c.write(0x50, bytes([0x10, 0xDE, 0xAD, 0x00, 0xEF]))
    lib.delay_ms(10)  # the write cycle, during which the EEPROM answers nothing
    assert board.i2c.read_reg(0x50, 0x10, 4) == b"\xde\xad\x00\xef"
    assert board.sim.eeprom(0, 0x50, 0x10, 4) == b"\xde\xad\x00\xef"
    assert board.i2c.write_read(0x50, b"\x11", 2) == b"\xad\x00"
    addresses = [e.value for e in board.sim.i2c_log(0) if e.kind == tarnix.SIMI2C_ADDRESS]
    assert addresses[:1] == [0x50 << 1] and 0x50 << 1 | 1 in addresses


def test_raw_calls_take_bytes_and_fill_bytearrays(board, lib):
    assert lib.i2c_Init(tarnix.I2C_SPEED_STANDARD, 100000)
    assert lib.i2c_Send(0x50, b"\x20\x01\x02\x03", 4)
    lib.delay_ms(10)
    assert lib.i2c_Send(0x50, bytearray(b"\x20"), 1)
    out = bytearray(3)
    assert lib.i2c_Receive(0x50, out, 3)
    assert out == b"\x01\x02\x03"
    with pytest.raises(ctypes.ArgumentError, match="bytearray"):
        lib.i2c_Receive(0x50, b"\x00\x00\x00", 3)
    lib.i2c_Close()


@pytest.mark.parametrize(
    "call",
    [
        lambda l: l.i2c_Send(0x50, b"\x00", 5),
        lambda l: l.i2c_Receive(0x50, bytearray(2), 3),
        lambda l: l.i2c_SensorReadEX(0x50, b"\x00", 1, bytearray(1), 2),
        lambda l: l.adc_ReadMCH2((ctypes.c_int * 4)()),
        lambda l: l.rcservo_MoveTo([1500] * 8, 0),
    ],
)
def test_short_buffers_are_refused_before_the_call(lib, call):
    # In C they would be read or written past their end.
    with pytest.raises(ValueError, match="holds"):
        call(lib)


# --- Errors -----------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "action, function, code, message",
    [
        (lambda b: b.i2c.read(0x23, 2), "i2c_Receive", 622, "receive no ACK after transmitting"),
        (lambda b: b.i2c.write(0x80, b"\x00"), "i2c_Send", 630, "I2C address 0x80 is above 0x7F"),
        (lambda b: b.adc.read(8), "ad7918_ReadChannel", 511, "invalid ADC channel"),
        (lambda b: b.com(7), "com_Init", 704, "serial port 7 doesn't exist"),
        (lambda b: tarnix.I2C() and tarnix.I2C(), "i2c_Init", 600, "I2C lib was already opened"),
    ],
)
def test_failures_raise_with_the_library_code_and_text(board, action, function, code, message):
    with pytest.raises(tarnix.TarnixError) as caught:
        action(board)
    e = caught.value
    assert (e.function, e.code, e.message) == (function, code, message)
    assert str(e) == f"{function}: error {code}: {message}"


def test_variadic_calls_send_the_text_as_it_is(board, lib):
    text = "50% %s %n %d\r\n"
    board.com(0).print(text)
    assert board.sim.com_sent(0) == text.encode()
    lib.err_SetMsg(42, "code %d at 100%")
    assert lib.last_error() == (42, "code %d at 100%")
    lib.err_SetMsg(43, None)
    assert lib.last_error() == (43, "")
    with pytest.raises(TypeError):
        lib.com_printf(0, "%d", 5)


def test_errmsg_exit_ends_the_process_with_the_text():
    env = dict(os.environ, PYTHONPATH=os.path.join(SOURCE_DIR, "python"))
    code = "import tarnix; tarnix.load(sim=True).errmsg_exit('fatal: 100% %s')"
    run = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)
    assert run.returncode != 0
    assert "fatal: 100% %s" in run.stdout + run.stderr


# --- Context managers ------------------------------------------------------------------------


def test_context_managers_close_their_module_also_on_an_exception(board, lib):
    with tarnix.I2C() as i2c:
        assert lib.i2c_InUse() and not i2c.closed
    assert not lib.i2c_InUse() and i2c.closed
    with pytest.raises(RuntimeError):
        with tarnix.PWM():
            assert lib.pwm_InUse()
            raise RuntimeError("inside")
    assert not lib.pwm_InUse()
    with tarnix.COM(1) as com:
        assert lib.com_InUse(1)
    assert not lib.com_InUse(1)
    com.close()  # a second close changes nothing
    with tarnix.RCServo([4]):
        assert lib.rcservo_InUse()
    assert not lib.rcservo_InUse()


def test_adc_closes_only_the_spi_bus_it_opened(board, lib):
    with tarnix.ADC():
        assert lib.spi_InUse()
    assert not lib.spi_InUse()
    with tarnix.SPI():
        with tarnix.ADC() as adc:
            adc.read(0)
        assert lib.spi_InUse(), "the caller's SPI bus stays open"
    assert not lib.spi_InUse()


def test_a_board_in_a_with_block_closes_everything_it_opened_also_on_an_exception(board, lib):
    with pytest.raises(RuntimeError):
        with board as b:
            assert b is board
            b.i2c, b.com(2)
            assert lib.i2c_InUse() and lib.com_InUse(2)
            raise RuntimeError("inside")
    assert not (lib.i2c_InUse() or lib.com_InUse(2))


def test_board_close_closes_everything_it_opened(board, lib):
    board.i2c, board.adc, board.com(2), board.servos([1])
    assert lib.i2c_InUse() and lib.spi_InUse() and lib.com_InUse(2) and lib.rcservo_InUse()
    board.close()
    assert not (lib.i2c_InUse() or lib.spi_InUse() or lib.com_InUse(2) or lib.rcservo_InUse())
    assert board.i2c.range_cm() == 123, "a module is opened again on use"


def test_a_new_sim_board_closes_the_previous_one(board, lib):
    board.i2c
    again = tarnix.sim_board()
    assert not lib.i2c_InUse()
    assert again.i2c.range_cm() == 123
    again.close()


# --- Converter ------------------------------------------------------------------------------------


def test_adc_codes_match_the_input_voltages(board, lib):
    volts = [0.0, 0.004, 1.0, 2.5, 2.4999, 3.3, 4.99, 5.5]
    for ch, v in enumerate(volts):
        assert lib.simspi_SetInput(ch, v)
    # A 10-bit result over 0..2 x REFIN (5 V), full scale where the input is above it.
    expected = {ch: min(1023, math.floor(v / (5.0 / 1024))) for ch, v in enumerate(volts)}
    assert {ch: board.adc.read(ch) for ch in range(8)} == expected
    assert board.adc.read_all() == expected
    assert board.adc.read_all([6, 2]) == {2: expected[2], 6: expected[6]}
    assert board.adc.volts(2) == pytest.approx(1.0, abs=5.0 / 1024)
    # Range 0..REFIN: 1 V is 1/2.5 of the scale.
    assert board.adc.read(2, tarnix.ADC_RANGE_REFIN) == math.floor(1.0 / (2.5 / 1024))


def test_adc_reads_the_default_scene_voltages(board):
    # VIN0..VIN7 of the default board: 0 V to 2.1875 V in steps of 0.3125 V.
    with tarnix.ADC(part=7928) as adc:
        codes = [adc.read(ch, tarnix.ADC_RANGE_REFIN) for ch in range(8)]
    assert codes == [512 * ch for ch in range(8)]


# --- Servos ----------------------------------------------------------------------------------------


def test_feedback_servos_of_the_robot_scene_read_their_positions(lib):
    robot = tarnix.sim_board(os.path.join(SOURCE_DIR, "scenes", "robot.toml"))
    try:
        servos = robot.servos([0, 1, 2, 3], feedback=True)
        positions = servos.positions()
        # The servo's answer carries its position plus the read's fixed offset.
        scene = {ch: lib.simservo_GetPosition(ch) for ch in range(4)}
        assert len(set(scene.values())) == 4
        for ch in range(4):
            assert positions[ch] == pytest.approx(scene[ch] + 27, abs=3)
            assert servos.position(ch) == pytest.approx(scene[ch] + 27, abs=3)
    finally:
        robot.close()


def test_servo_moves_and_a_silent_one_raises(board, lib):
    with board.servos([2]) as servos:
        servos.move(2, 1800)
        lib.delay_ms(40)
        assert lib.simservo_GetPosition(2) == 1800
        start = lib.simtime_Now()
        servos.move_to({2: 1100}, 200)
        assert lib.simtime_Now() - start >= 200_000_000, "returns when the motion has ended"
        lib.delay_ms(40)
        assert lib.simservo_GetPosition(2) == 1100
    lib.simservo_Attach(9, tarnix.SIMSERVO_FEEDBACK_A)
    lib.simservo_SetFault(9, tarnix.SIMSERVO_FAULT_SILENT)
    with tarnix.RCServo([9], feedback=True) as servo:
        with pytest.raises(tarnix.TarnixError) as caught:
            servo.position(9)
        assert caught.value.function == "rcservo_ReadPosition"


# --- Serial ports and scenes --------------------------------------------------------------------------


def test_com_send_and_receive(board):
    com = board.com(0, baud=tarnix.COM_UBAUD_115200)
    com.send(b"\x00ping\xff")
    assert board.sim.com_sent(0) == b"\x00ping\xff"
    board.sim.com_feed(0, b"pong")
    assert com.waiting == 4
    assert com.receive(4) == b"pong"
    with pytest.raises(tarnix.TarnixError) as caught:
        com.receive(1)
    assert caught.value.code == 720


def test_a_bad_scene_names_the_file_line_and_key(board):
    with pytest.raises(tarnix.SceneError, match=r"^bad\.toml:2: key 'board\.version'"):
        board.reset(text="[board]\nversion = \"x\"\n", name="bad.toml")
    with pytest.raises(tarnix.SceneError, match="nothing.toml"):
        tarnix.sim_board("/nonexistent/nothing.toml")


def test_board_info(board):
    info = board.info()
    assert info == {"version": 100, "cpu": 21, "cpu_mhz": 1000, "dram_mhz": 266, "pwm_channels": info["pwm_channels"]}
    assert info["pwm_channels"] > 0
