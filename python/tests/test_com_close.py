# SPDX-License-Identifier: MIT
"""The COM helper closes its port without losing what it sent: every byte leaves the line
at the port's rate before the settings found at open come back."""

import ctypes

import tarnix


def test_a_port_closed_right_after_a_send_sends_every_byte_at_its_rate(board):
    lib = board.lib
    found = tarnix.SIMCOM_Line(9600, 8, tarnix.SIMCOM_PARITY_NONE, tarnix.SIMCOM_STOP_ONE)
    assert lib.simcom_SetLine(1, ctypes.byref(found))
    data = bytes((0x55 ^ (i * 37)) & 0xFF for i in range(64))
    with tarnix.COM(1, baud=tarnix.COM_UBAUD_115200) as com:
        com.send(data)
    # Nothing is left to go out once the helper has closed the port.
    assert lib.simcom_TxPending(1) == 0
    records = []
    for i in range(lib.simcom_TxCount(1)):
        record = tarnix.SIMCOM_TxByte()
        assert lib.simcom_TxGetRecord(1, i, ctypes.byref(record))
        records.append((record.byte, record.line.baud))
    assert records == [(b, 115200) for b in data]
    line = tarnix.SIMCOM_Line()
    assert lib.simcom_GetLine(1, ctypes.byref(line))
    assert line.baud == 9600
