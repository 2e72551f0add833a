/* SPDX-License-Identifier: MIT */
/* adc: one reading of each of the AD7918 converter's channels 0 to 3, range 0 to
 * 2 x REFIN (5 V), straight binary, over the hardware SPI controller. Prints
 * "channel N: CODE" per channel and exits 0, or prints the library's error and exits 1. */
#include <stdio.h>

#include "tarnix.h"

#define ADC_FIRST_CHANNEL 0
#define ADC_LAST_CHANNEL 3

static int fail(const char* what) {
  fprintf(stderr, "adc: %s: error %d: %s\n", what, tarnix_GetErrCode(), tarnix_GetErrMsg());
  return 1;
}

int main(void) {
  int channel;
  if (!tarnix_SetVTVer(VTVER_100)) return fail("board version");
  if (!spi_Init(SPI_CLK_10MHZ)) return fail("opening SPI");
  for (channel = ADC_FIRST_CHANNEL; channel <= ADC_LAST_CHANNEL; ++channel) {
    int code = adc_ReadChannel(channel, ADC_RANGE_2REFIN, ADC_CODING_BINARY);
    if (code == ADC_READ_FAILED) {
      spi_Close();
      return fail("reading the converter");
    }
    printf("channel %d: %d\n", channel, code);
  }
  spi_Close();
  return 0;
}
