/* SPDX-License-Identifier: MIT */
/* pwm_regs: the PWM controller's register layer alone (pwmdx). Takes port access, finds
 * the controller, loads a high and a low period into channel 5 and reads both back. Prints
 * "pwm base 0x...: channel 5 high H low L" and exits 0, or exits 1 when a register does
 * not hold what was written. */
#include <stdio.h>

#include "tarnix.h"

#define PWM_CHANNEL 5
#define PWM_HIGH 1500u
#define PWM_LOW 18500u

int main(void) {
  int section = io_Init();
  uint32_t base;
  uint32_t high;
  uint32_t low;
  if (section == -1) {
    fprintf(stderr, "pwm_regs: port access: error %d: %s\n", tarnix_GetErrCode(),
            tarnix_GetErrMsg());
    return 1;
  }
  base = pwm_SetDefaultBaseAddress();
  if (base == 0) {
    fputs("pwm_regs: no PWM controller found\n", stderr);
    io_Close(section);
    return 1;
  }
  pwmdx_SetHREG(PWM_CHANNEL, PWM_HIGH);
  pwmdx_SetLREG(PWM_CHANNEL, PWM_LOW);
  high = pwmdx_ReadHREG(PWM_CHANNEL);
  low = pwmdx_ReadLREG(PWM_CHANNEL);
  io_Close(section);
  printf("pwm base 0x%lx: channel %d high %lu low %lu\n", (unsigned long)base, PWM_CHANNEL,
         (unsigned long)high, (unsigned long)low);
  return high == PWM_HIGH && low == PWM_LOW ? 0 : 1;
}
