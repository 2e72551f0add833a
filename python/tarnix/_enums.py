# SPDX-License-Identifier: MIT
"""The headers' integer constants that name one choice among several, as IntEnums.
They compare and pass as the plain numbers (tarnix.I2CSpeed.FAST == tarnix.I2C_SPEED_FAST),
so either form goes to any call; a test holds each member to the header's value."""

from enum import IntEnum


class I2CSpeed(IntEnum):
    """i2c_Init's speed mode (I2C_SPEED_*)."""

    STANDARD = 0
    FAST = 1
    HIGH = 2
    AUTO = 3


class SPIClock(IntEnum):
    """spi_Init's clock (SPI_CLK_*)."""

    MHZ_21 = 0
    MHZ_18_75 = 1
    MHZ_15 = 2
    MHZ_12_5 = 3
    MHZ_10 = 4
    MHZ_10_7 = 5
    MHZ_11_5 = 6
    MHZ_13_6 = 7
    MHZ_16_6 = 8
    MHZ_25 = 9
    MHZ_30 = 10
    MHZ_37 = 11
    MHZ_50 = 12
    MHZ_75 = 13
    MHZ_150 = 14


class ADCRange(IntEnum):
    """The converter's input range (ADC_RANGE_*): 0..REFIN or 0..2 x REFIN."""

    REFIN = 0
    TWO_REFIN = 1


class ADCCoding(IntEnum):
    """The converter's output coding (ADC_CODING_*)."""

    BINARY = 0
    TWOS = 1


class PWMClock(IntEnum):
    """pwm_Init2's controller clock (PWM_CLOCK_*)."""

    MHZ_10 = 0
    MHZ_50 = 1


class RCServoType(IntEnum):
    """The built-in servo types of rcservo_SetServos (RCSERVO_TYPE_*)."""

    FEEDBACK = 0
    PLAIN = 1


class Duplex(IntEnum):
    """com_Init's bus mode (COM_FDUPLEX, COM_HDUPLEX*)."""

    FULL = 0
    HALF = 1
    HALF_RTS = 2
    HALF_ANY = 3


class Baud(IntEnum):
    """com_SetBaud's rate codes (COM_UBAUD_*), the divisor of 115200 baud."""

    B115200 = 1
    B57600 = 2
    B38400 = 3
    B19200 = 6
    B9600 = 12
    B4800 = 24
    B2400 = 48
    B1200 = 96
    B300 = 384
    B50 = 2304


class Parity(IntEnum):
    """com_SetFormat's parity (COM_*PARITY)."""

    NONE = 0
    ODD = 1
    EVEN = 2


class BoardVersion(IntEnum):
    """The board versions of tarnix_SetVTVer and tarnix_GetVTVer (VTVER_*)."""

    V50 = 50
    V97 = 97
    V98 = 98
    V99 = 99
    V100 = 100
    V101 = 101
    V110 = 110


class SimServoFeedback(IntEnum):
    """How a simulated feedback servo answers (SIMSERVO_FEEDBACK_*)."""

    A = 1
    B = 2


class SimServoFault(IntEnum):
    """A simulated servo's fault (SIMSERVO_FAULT_*)."""

    NONE = 0
    SILENT = 1
    LONG_ANSWER = 2
    STUCK_LOW = 3

