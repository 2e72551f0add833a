/* SPDX-License-Identifier: MIT */
/* The Tarnix board simulator: the SPI bus and its AD79x8 converter.
 *
 * The converter sits on the SPI bus: it answers the SPI controller (whole bytes) and
 * the software SPI pins of GPIO port 3 (wire level). One converter at most is attached;
 * the power-on board carries an AD7918, as every version of the board does. Faults of the SPI
 * controller can be switched on for tests. */
#ifndef TARNIX_SIMSPI_H
#define TARNIX_SIMSPI_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* --- Converter ------------------------------------------------------------------------ */
/* Attaches an AD7908, AD7918 or AD7928 (model 7908, 7918 or 7928) at power-on state,
 * replacing any converter attached; false for other models. */
bool simspi_AttachADC(int model); /* 7908, 7918 or 7928; replaces any converter attached */
/* Takes the converter off the bus: the data line then floats high and the library's
 * reads fail with 510 ("... the converter doesn't respond"). */
void simspi_DetachADC(void);
/* Voltage on analog input VIN0..VIN7; false for other channels or a value that is not a
 * finite number. Inputs start at 0 V. The converter clamps to its range when it converts. */
bool simspi_SetInput(int channel, double volts); /* channels 0..7 */
/* Reference voltage REFIN; a value that is not a finite number is ignored. */
void simspi_SetRefIn(double volts); /* 2.5 V by default */

/* --- Frame log -------------------------------------------------------------------------- */
/* Frames the converter received, with what it sent back. */
typedef struct SIM_SpiFrame {
  uint64_t time_ns; /* virtual time at the end of the frame */
  uint16_t din;     /* the 16 bits clocked in, MSB first */
  uint16_t dout;    /* the 16 bits clocked out */
} SIM_SpiFrame;
/* LogClear empties the log (and the aborted count); LogCount tells how many frames it
 * holds. */
void simspi_LogClear(void);
size_t simspi_LogCount(void);
/* False when index is past the end or out is NULL. */
bool simspi_LogGet(size_t index, SIM_SpiFrame* out);
/* A frame is logged when chip select rises after at least 16 SCK falling edges; the
 * converter ignores a frame cut shorter. Such frames (at least one edge) are only
 * counted, since the last simspi_LogClear. */
size_t simspi_AbortedCount(void);
/* Select lines asserted throughout logged frame `index` (0 for a bad index). */
#define SIMSPI_SELECT_CONTROLLER 0x01 /* the SPI controller's chip select */
#define SIMSPI_SELECT_SOFTWARE 0x02   /* software chip select, GPIO port 3 bit 0 */
#define SIMSPI_SELECT_GPIO2_5 0x04    /* GPIO port 2 bit 5, the board-110 converter select */
unsigned simspi_LogSelects(size_t index);

/* --- Wiring ----------------------------------------------------------------------------- */
/* How the converter's chip select is wired. SIMSPI_WIRING_CS (power-on): the SPI chip
 * select, i.e. the controller's or GPIO port 3 bit 0. SIMSPI_WIRING_CS_AND_GPIO2_5: as on
 * board version 110, the converter also needs GPIO port 2 bit 5 low. False for others. */
#define SIMSPI_WIRING_CS 0
#define SIMSPI_WIRING_CS_AND_GPIO2_5 1
bool simspi_SetSelectWiring(int wiring);

/* --- Controller faults ------------------------------------------------------------------ */
/* Faults on demand in the SPI controller. */
#define SIMSPI_FAULT_NONE 0
#define SIMSPI_FAULT_BUSY_STUCK 1        /* busy never clears */
#define SIMSPI_FAULT_FIFO_STAYS_FULL 2   /* output FIFO reports full forever */
#define SIMSPI_FAULT_FIFO_NEVER_DRAINS 3 /* output FIFO never empties */
#define SIMSPI_FAULT_NO_INPUT 4          /* input ready never rises */
#define SIMSPI_FAULT_STALE_INPUT 5       /* input ready stays set with stale bytes */
/* Switches one fault on (SIMSPI_FAULT_NONE switches it off); false for unknown codes. */
bool simspi_SetFault(int fault);

#ifdef __cplusplus
}
#endif

#endif /* TARNIX_SIMSPI_H */
