/* SPDX-License-Identifier: MIT */
/* The simulated board adc runs on: an AD7918 with 0, 1.25, 2.5 and 5 V on channels 0
 * to 3 (10-bit codes 0, 256, 512 and 1023 on the 0 to 5 V range). */
#include <stdio.h>
#include <stdlib.h>

#include "simspi.h"

__attribute__((constructor)) static void adc_scene(void) {
  static const double volts[] = {0.0, 1.25, 2.5, 5.0};
  int channel;
  bool ok = simspi_AttachADC(7918);
  for (channel = 0; channel < 4; ++channel) ok = ok && simspi_SetInput(channel, volts[channel]);
  if (!ok) {
    fputs("adc: cannot set up the simulated converter\n", stderr);
    exit(EXIT_FAILURE);
  }
}
