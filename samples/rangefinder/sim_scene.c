/* SPDX-License-Identifier: MIT */
/* The scene rangefinder-sim runs in: an SRF08 at address 0x70 on I2C bus 0 with an
 * object 1230 mm (123 cm) in front of it. The program itself is the unchanged srf.c;
 * this file is linked only into the simulator build and sets the scene up before main
 * runs. Pacing lets virtual time follow wall time while the program waits at its
 * prompt, as a real ranger's clock would. */
#include <stdio.h>
#include <stdlib.h>

#include "simboard.h"
#include "simi2c.h"

#define SCENE_BUS 0
#define SCENE_RANGER_ADDRESS 0x70
#define SCENE_DISTANCE_MM 1230u

__attribute__((constructor)) static void scene_setup(void) {
  if (!simi2c_AttachSRF08(SCENE_BUS, SCENE_RANGER_ADDRESS) ||
      !simi2c_SetRangerDistance(SCENE_BUS, SCENE_RANGER_ADDRESS, SCENE_DISTANCE_MM)) {
    fputs("rangefinder-sim: cannot set up the simulated SRF08\n", stderr);
    exit(EXIT_FAILURE);
  }
  simtime_SetPacing(true);
}
