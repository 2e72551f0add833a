/* SPDX-License-Identifier: MIT */
/* ranger: one distance from an SRF08 ultrasonic ranger at 0x70 on I2C bus 0.
 *
 * The same source builds for the real board (linked with libtarnix) and for the
 * simulated one (linked with libtarnix_sim and ranger_scene.c). It prints
 * "distance: N cm" and exits 0, or prints the library's error code and text and exits 1. */
#include <stdio.h>

#include "tarnix.h"

#define RANGER_ADDRESS 0x70
#define RANGER_REG_COMMAND 0
#define RANGER_REG_RESULT 2 /* first echo: high byte, then low byte */
#define RANGER_CMD_RANGE_CM 0x51
/* A ranging at the default range takes 65 ms; the ranger answers nothing until then. */
#define RANGER_WAIT_MS 70

static int fail(const char* what) {
  fprintf(stderr, "ranger: %s: error %d: %s\n", what, tarnix_GetErrCode(), tarnix_GetErrMsg());
  return 1;
}

int main(void) {
  const unsigned char start[2] = {RANGER_REG_COMMAND, RANGER_CMD_RANGE_CM};
  unsigned char echo[2] = {0, 0};

  if (!tarnix_SetVTVer(VTVER_100)) return fail("board version");
  if (!i2c_Init(I2C_SPEED_FAST, 400000UL)) return fail("opening I2C");
  if (!i2c_Send(RANGER_ADDRESS, start, (int)sizeof start)) {
    i2c_Close();
    return fail("starting a ranging");
  }
  delay_ms(RANGER_WAIT_MS);
  if (!i2c_SensorRead(RANGER_ADDRESS, RANGER_REG_RESULT, echo, (int)sizeof echo)) {
    i2c_Close();
    return fail("reading the distance");
  }
  i2c_Close();
  printf("distance: %d cm\n", (echo[0] << 8) | echo[1]);
  return 0;
}
