/* SPDX-License-Identifier: MIT */
/* servo: four feedback servos on PWM channels 0 to 3 of the Vantrel.
 *
 * Usage: servo [--trace FILE]
 *
 * Opens the servo library for channels 0..3 with servo type 0 (feedback servos), reads
 * and prints their positions, then plays one motion in play mode: 1.5 s towards
 * 1000, 2000, 1200 and 1800 us, paused for half a second on the way. At the end it prints
 * the widths the motion sent last and the positions read back, and closes the library.
 * With --trace FILE (simulated board only) the servo lines go into a VCD file.
 *
 * Exit status: 0; 1 when the servo library cannot be opened or the trace cannot be
 * written; 2 for a bad command line. */
#include <stdio.h>
#include <string.h>

#include "tarnix.h"
#include "trace.h"

#define SERVOS 4
#define SERVO_MASK 0x0Fu
#define SERVO_TYPE 0 /* feedback servo, 20 ms period, 350..4000 us */
#define SERVO_CMD 0
#define MOTION_MS 1500u
#define PAUSE_AFTER_MS 500u
#define PAUSE_MS 500u

static const uint32_t motion_target[SERVOS] = {1000, 2000, 1200, 1800};

static void print_positions(const char* when) {
  uint32_t pos[32];
  rcservo_ReadPositions(SERVO_MASK, SERVO_CMD, pos);
  printf("%s:", when);
  for (int ch = 0; ch < SERVOS; ++ch) {
    if (pos[ch] == RCSERVO_READ_FAILED)
      printf(" servo%d ----", ch);
    else
      printf(" servo%d %4u", ch, (unsigned)pos[ch]);
  }
  printf("\n");
}

/* Plays the motion from the application loop, pausing once on the way. */
static void play_motion(void) {
  uint32_t frame[32] = {0};
  for (int ch = 0; ch < SERVOS; ++ch) frame[ch] = motion_target[ch];
  rcservo_SetAction(frame, MOTION_MS);
  uint32_t start = timer_nowtime();
  int paused = 0;
  while (rcservo_PlayAction() != RCSERVO_PLAYEND) {
    if (!paused && timer_nowtime() - start >= PAUSE_AFTER_MS) {
      rcservo_PauseAction();
      printf("paused for %u ms\n", PAUSE_MS);
      delay_ms(PAUSE_MS);
      rcservo_ReleaseAction();
      paused = 1;
    }
  }
  printf("motion done after %u ms\n", (unsigned)(timer_nowtime() - start));
}

int main(int argc, char** argv) {
  const char* trace = NULL;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
      printf("usage: %s [--trace FILE]\n", argv[0]);
      return 0;
    }
    if (strcmp(argv[i], "--trace") == 0 && i + 1 < argc) {
      trace = argv[++i];
    } else {
      fprintf(stderr, "usage: %s [--trace FILE]\n", argv[0]);
      return 2;
    }
  }
  const char* why = NULL;
  if (trace != NULL && !servo_trace_start(trace, SERVOS, &why)) {
    fprintf(stderr, "ERROR: cannot trace to %s (%s)!\n", trace, why);
    return 1;
  }
  if (!rcservo_SetServos(SERVO_MASK, SERVO_TYPE) || !rcservo_Initialize(SERVO_MASK)) {
    fprintf(stderr, "ERROR: fail to init RCSERVO lib (%s)!\n", tarnix_GetErrMsg());
    servo_trace_stop();
    return 1;
  }
  print_positions("positions");

  rcservo_EnterPlayMode();
  play_motion();
  uint32_t sent[32];
  rcservo_GetAction(sent);
  printf("last frame:");
  for (int ch = 0; ch < SERVOS; ++ch) printf(" servo%d %4u", ch, (unsigned)sent[ch]);
  printf("\n");

  rcservo_EnterCaptureMode();
  print_positions("positions");
  rcservo_Close();
  servo_trace_stop();
  if (trace != NULL) printf("trace written to %s\n", trace);
  return 0;
}
