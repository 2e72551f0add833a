/* SPDX-License-Identifier: MIT */
/* srf: reads an SRF08 or SRF10 ultrasonic range finder on I2C bus 0 of the Vantrel.
 *
 * Usage: rangefinder [range-setting]
 *
 * Each ENTER (in fact each character typed, the line end included) starts one
 * measurement in centimetres, waits for it and prints the distance; Q or q ends the
 * program, and so does the end of the input. The optional range setting (decimal,
 * default 255) is written once to the ranger's range register; a setting above 255
 * leaves the register as it is.
 *
 * Exit status: 0 after Q (or the end of input), -1 when the I2C library cannot be
 * opened. --help prints the usage and exits with 0; any other argument that starts with
 * "--" is no range setting, and the usage goes to standard error with exit status 2
 * ("-h" stays a setting, read as 0 like any text that is not a number). */
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tarnix.h"

/* The ranger: 7-bit address and the registers this program uses. */
#define SRF_ADDRESS 0x70
#define SRF_REG_COMMAND 0 /* written: command */
#define SRF_REG_RANGE 2   /* written: range setting; read: first echo, high byte */
#define SRF_CMD_RANGE_CM 0x51
#define SRF_DEFAULT_RANGE_SETTING 255
#define SRF_MAX_RANGE_SETTING 255
#define SRF_RANGE_SETTING_MASK 0xFF
#define SRF_RESULT_BYTES 2 /* registers 2 and 3: distance high and low byte */
#define SRF_BYTE_SHIFT 8

/* Ranging at the full default range takes the ranger 65 ms, during which it answers
 * nothing on the bus; 100 ms leaves room for every range setting. */
#define SRF_MEASURE_PAUSE_MS 100

/* Fast mode at 400 kbit/s on module 0. */
#define SRF_I2C_BPS 400000UL

static const char kPrompt[] =
    "Press ENTER to read SRF08/SRF10 Ultrasonic Range Finder. ('Q' to exit.) ";

/* The range setting is read as atoi reads it: leading blanks, an optional sign, then
 * digits up to the first other character; no digits at all gives 0. A value beyond the
 * range of int saturates instead of wrapping (atoi leaves that case undefined), so an
 * absurdly large setting still counts as "above 255" and touches nothing. */
static int parse_range_setting(const char* text) {
  long long value = strtoll(text, NULL, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return (int)value;
}

/* The pause is timed by the library's millisecond clock: a counted empty loop is
 * removed by an optimising compiler, or runs through in a few milliseconds on a fast
 * processor, and the ranger would still be busy when it is read. */
static void wait_ms(uint32_t ms) {
  delay_ms(ms);
}

/* Starts one measurement, waits for it and reads the result. Both transfers are made
 * whatever the first one gives, so the bus sees the same sequence for every key; but a
 * ranger that missed the command still holds its previous result, so the measurement
 * fails if either transfer failed. The error slot then says why. */
static bool measure(unsigned char result[SRF_RESULT_BYTES]) {
  unsigned char command[2] = {SRF_REG_COMMAND, SRF_CMD_RANGE_CM};
  bool started = i2c_Send(SRF_ADDRESS, command, (int)sizeof command);
  bool read;
  wait_ms(SRF_MEASURE_PAUSE_MS);
  read = i2c_SensorRead(SRF_ADDRESS, SRF_REG_RANGE, result, SRF_RESULT_BYTES);
  return started && read;
}

static const char kUsage[] = "usage: %s [range-setting]\n";

int main(int argc, char* argv[]) {
  int range_setting = SRF_DEFAULT_RANGE_SETTING;
  unsigned char command[2] = {0, 0};
  unsigned char result[SRF_RESULT_BYTES] = {0, 0};

  /* Only words that cannot be a setting are options: "-5" stays the setting -5. */
  if (argc > 1 && strcmp(argv[1], "--help") == 0) {
    printf(kUsage, argv[0]);
    return 0;
  }
  if (argc > 1 && strncmp(argv[1], "--", 2) == 0) {
    fprintf(stderr, kUsage, argv[0]);
    return 2;
  }

  (void)tarnix_SetVTVer(VTVER_100);
  if (!i2c_Init(I2C_SPEED_FAST, SRF_I2C_BPS)) {
    printf("ERROR: fail to init I2C lib (%s)!\n", tarnix_GetErrMsg());
    return -1;
  }

  if (argc > 1) range_setting = parse_range_setting(argv[1]);
  if (range_setting <= SRF_MAX_RANGE_SETTING) {
    command[0] = SRF_REG_RANGE;
    command[1] = (unsigned char)(range_setting & SRF_RANGE_SETTING_MASK);
    /* A ranger that misses this keeps its previous range; every measurement reports
     * its own failure below, so nothing is lost by going on. */
    (void)i2c_Send(SRF_ADDRESS, command, (int)sizeof command);
  }

  for (;;) {
    int key;
    fputs(kPrompt, stdout);
    fflush(stdout);
    key = getchar();
    if (key == EOF || key == 'Q' || key == 'q') break;
    /* A failed transfer leaves the previous distance (or nothing) in the result
     * buffer; printing that would pass a stale value off as a measurement. */
    if (!measure(result)) {
      printf("ERROR: fail to read SRF08/SRF10 (%s)!\n\n", tarnix_GetErrMsg());
      continue;
    }
    printf("distance = %4d cm\n\n", (result[0] << SRF_BYTE_SHIFT) | result[1]);
  }

  i2c_Close();
  return 0;
}
