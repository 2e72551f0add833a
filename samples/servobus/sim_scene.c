/* SPDX-License-Identifier: MIT */
/* The scene servobus-sim runs in: a self-feedback servo bus on COM4 with three servos,
 * id 1 at position 100, id 4 at 512 and id 6 at 1000. The program is servobus.c; this
 * file is linked only into the program (not into the tests, which set scenes of their
 * own) and sets the scene up before main runs. */
#include <stdio.h>
#include <stdlib.h>

#include "simcom.h"

#define SCENE_PORT 3

static const struct {
  uint8_t id;
  uint16_t position;
} kServos[] = {{1, 100}, {4, 512}, {6, 1000}};

__attribute__((constructor)) static void scene_setup(void) {
  size_t i;
  if (!simcom_SetBus(SCENE_PORT, SIMCOM_BUS_ECHO)) goto fail;
  for (i = 0; i < sizeof kServos / sizeof kServos[0]; ++i)
    if (!simcom_AttachServo(SCENE_PORT, kServos[i].id) ||
        !simcom_ServoPlace(SCENE_PORT, kServos[i].id, kServos[i].position))
      goto fail;
  return;
fail:
  fputs("servobus-sim: cannot set up the simulated servo bus\n", stderr);
  exit(EXIT_FAILURE);
}
