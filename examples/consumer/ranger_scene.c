/* SPDX-License-Identifier: MIT */
/* The simulated board ranger runs on: an SRF08 at 0x70 on bus 0 with an object 1.23 m
 * away. Linked only into the simulator builds; it sets the board up before main. */
#include <stdio.h>
#include <stdlib.h>

#include "simi2c.h"

__attribute__((constructor)) static void ranger_scene(void) {
  if (!simi2c_AttachSRF08(0, 0x70) || !simi2c_SetRangerDistance(0, 0x70, 1230u)) {
    fputs("ranger: cannot set up the simulated SRF08\n", stderr);
    exit(EXIT_FAILURE);
  }
}
