/* SPDX-License-Identifier: MIT */
/* Scene files for the Tarnix board simulator: a TOML text that describes a whole
 * simulated board (board version and processor, clocks, the devices on each I2C bus,
 * the converter and its input voltages, servos and their positions, what hangs on the
 * serial ports, faults). The format is described in docs/scenes.md; scenes/ holds
 * examples.
 *
 * A scene is read and checked completely before the board is touched: a scene that
 * fails leaves the board (and the board version) as it was. */
#ifndef TARNIX_SIMSCENE_H
#define TARNIX_SIMSCENE_H

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Resets the board and builds it from a TOML scene file. False when the file cannot be
 * read or is not a valid scene; simscene_Error() then names the file, line and key. */
bool simscene_Load(const char* path);
/* The same from text held in memory; name stands for the file in error texts. */
bool simscene_LoadText(const char* text, const char* name);
/* Resets the board and builds the built-in default board (the same as scenes/default.toml):
 * an SRF08 range finder at 0x70 on I2C bus 0 with an object at 1230 mm, an EEPROM at 0x50
 * on bus 0, an AD7928 on SPI with fixed input voltages (VIN n at n x 0.3125 V), plain
 * servos on PWM channels 0..3 and a smart servo (id 1) on the COM4 servo bus. */
bool simscene_LoadDefault(void);
/* The text of the last failure ("FILE:LINE: key 'x': what"), "" after a success. */
const char* simscene_Error(void);

#ifdef __cplusplus
}
#endif

#endif /* TARNIX_SIMSCENE_H */
