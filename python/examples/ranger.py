# SPDX-License-Identifier: MIT
"""Ten readings of the simulated board's SRF08 range finder while its object moves away:
the scene API moves the object, the I2C helper takes the reading."""

import tarnix


def main() -> None:
    board = tarnix.sim_board()
    for step in range(10):
        distance_mm = 300 + 100 * step
        if not tarnix.simi2c_SetRangerDistance(0, 0x70, distance_mm):
            raise tarnix.TarnixError("simi2c_SetRangerDistance", 0, "no ranger at 0x70")
        print(f"object at {distance_mm} mm: {board.i2c.range_cm(0x70)} cm")
    board.close()


if __name__ == "__main__":
    main()
