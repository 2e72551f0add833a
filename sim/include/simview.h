/* SPDX-License-Identifier: MIT */
/* The live view of the simulated board: a web page, served while the program runs, that
 * shows the servos, PWM channels, GPIO ports, the last bus transactions and virtual time,
 * and changes the scene (a ranger's distance, converter inputs, servo faults and loads, a
 * smart servo's position). See docs/simulator.md.
 *
 * The page's threads never touch the board: the program's thread serves them at its next
 * port access or clock read, so a program that waits outside the library (for its user,
 * say) shows its board as of its last access. Setting TARNIX_SIM_VIEW=HOST:PORT in the
 * environment (TARNIX_SIM_VIEW_TOKEN for the token) starts the view when the library is
 * loaded, with no change to the program. Needs the shared libtarnix_sim and the view
 * module installed beside it. */
#ifndef TARNIX_SIMVIEW_H
#define TARNIX_SIMVIEW_H

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Serves the page at `listen` ("127.0.0.1:8080"). An address that is not loopback needs
 * a token, which every request must then carry (null or "" for none). False, with the
 * reason in simview_Error(), when the view module is missing, the address is refused or
 * taken, or a view is already served. */
bool simview_Start(const char* listen, const char* token);
/* Stops serving; the program's board is as it was. Nothing without a view. */
void simview_Stop(void);
/* Why the last simview_Start failed; "" after a success. */
const char* simview_Error(void);

#ifdef __cplusplus
}
#endif

#endif /* TARNIX_SIMVIEW_H */
