# SPDX-License-Identifier: MIT
"""A plain servo on channel 0 swept from 1000 to 2000 us in play mode, with the
converter's channel 0 read after each step and the pulses the servo model heard."""

import tarnix


def sweep(board: tarnix.SimBoard) -> list[int]:
    servos = board.servos([0])
    for width in range(1000, 2001, 250):
        servos.move(0, width, 200)
        volts = board.adc.volts(0, input_range=tarnix.ADCRange.TWO_REFIN)
        print(f"servo 0 at {width} us, VIN0 {volts:.3f} V")
    return [pulse.width_ns // 1000 for pulse in board.sim.servo_log(0)]


def main() -> None:
    with tarnix.sim_board() as board:
        widths = sweep(board)
        print(f"{len(widths)} pulses, the last {widths[-1] if widths else 0} us")


if __name__ == "__main__":
    main()
