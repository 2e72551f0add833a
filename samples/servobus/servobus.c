/* SPDX-License-Identifier: MIT */
/* servobus: finds the smart servos on the Vantrel's servo bus and reads where they are.
 *
 * Usage: servobus-sim [--trace FILE]
 *
 * Opens COM4, the board's self-feedback servo bus (board version 100), at 115200 baud,
 * pings the servo ids 1 to 8 and prints which answer, then reads the present position
 * (control-table address 0x24, two bytes, low byte first) of each that answered. With
 * --trace FILE the bus port's TX and RX lines are written to FILE as a VCD trace.
 *
 * Exit status: 0 when the bus could be opened, 1 when not or for a wrong command line. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "simtrace.h"
#include "tarnix.h"

#define BUS_PORT 3 /* COM4 */
#define FIRST_ID 1
#define LAST_ID 8

/* The packet protocol: 0xFF 0xFF id length instruction parameters... checksum, with
 * length = parameters + 2 and checksum = ~(id + length + instruction + parameters). */
#define PKT_HEADER 0xFF
#define PKT_OVERHEAD 6 /* header, id, length, instruction or error, checksum */
#define INS_PING 0x01
#define INS_READ 0x02
#define REG_PRESENT_POSITION 0x24
#define POSITION_BYTES 2
#define STATUS_ERROR 4  /* offset of the error byte in a status packet */
#define STATUS_PARAMS 5 /* offset of its first parameter */

/* A servo answers within its return delay (at most 510 us); a ping unanswered for this
 * long has nobody behind its id. */
#define ANSWER_WAIT_MS 20

static size_t build_packet(unsigned char* out, unsigned char id, unsigned char instruction,
                           const unsigned char* params, size_t n) {
  unsigned sum;
  size_t i;
  out[0] = PKT_HEADER;
  out[1] = PKT_HEADER;
  out[2] = id;
  out[3] = (unsigned char)(n + 2);
  out[4] = instruction;
  sum = (unsigned)id + out[3] + instruction;
  for (i = 0; i < n; ++i) {
    out[5 + i] = params[i];
    sum += params[i];
  }
  out[5 + n] = (unsigned char)(~sum & 0xFFu);
  return n + PKT_OVERHEAD;
}

static int status_ok(const unsigned char* in, size_t len, unsigned char id) {
  unsigned sum = 0;
  size_t i;
  if (in[0] != PKT_HEADER || in[1] != PKT_HEADER || in[2] != id || in[3] != len - 4) return 0;
  for (i = 2; i + 1 < len; ++i) sum += in[i];
  return in[len - 1] == (unsigned char)(~sum & 0xFFu) && in[STATUS_ERROR] == 0;
}

/* Sends a command, checks its echo and takes a status packet of `reply_len` bytes if one
 * comes within ANSWER_WAIT_MS. 1: a good status packet; 0: no answer or a bad one; -1:
 * the exchange itself failed (the library's error slot says why). */
static int ask(const unsigned char* cmd, size_t cmd_len, unsigned char* reply, size_t reply_len) {
  uint32_t start;
  if (!com_ServoTRX(BUS_PORT, cmd, (int)cmd_len, NULL, 0)) return -1;
  start = timer_nowtime();
  while (com_QueryRFIFO(BUS_PORT) < (int)reply_len)
    if (timer_nowtime() - start > ANSWER_WAIT_MS) return 0;
  if (!com_Receive(BUS_PORT, reply, (int)reply_len)) return -1;
  return status_ok(reply, reply_len, cmd[2]);
}

int main(int argc, char** argv) {
  const char* trace = NULL;
  unsigned char cmd[16], reply[16];
  int answered[LAST_ID + 1] = {0};
  int id, status = EXIT_SUCCESS;

  if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
    printf("usage: %s [--trace FILE]\n", argv[0]);
    return EXIT_SUCCESS;
  }
  if (argc == 3 && strcmp(argv[1], "--trace") == 0) {
    trace = argv[2];
  } else if (argc != 1) {
    fprintf(stderr, "usage: %s [--trace FILE]\n", argv[0]);
    return 2; /* a wrong command line, as the other samples and the tool say it */
  }
  if (trace != NULL && (!simtrace_Add("com4.tx", "tx") || !simtrace_Add("com4.rx", "rx") ||
                        !simtrace_Start(trace))) {
    fprintf(stderr, "servobus: cannot write the trace %s\n", trace);
    return EXIT_FAILURE;
  }
  if (!com_Init(BUS_PORT, COM_HDUPLEX)) {
    printf("ERROR: fail to open COM4 (%s)!\n", tarnix_GetErrMsg());
    simtrace_Stop();
    return EXIT_FAILURE;
  }

  for (id = FIRST_ID; id <= LAST_ID; ++id) {
    size_t n = build_packet(cmd, (unsigned char)id, INS_PING, NULL, 0);
    int r = ask(cmd, n, reply, PKT_OVERHEAD);
    answered[id] = r == 1;
    if (r < 0)
      printf("servo %d: ERROR (%s)\n", id, tarnix_GetErrMsg());
    else
      printf("servo %d: %s\n", id, r == 1 ? "answers" : "no answer");
  }
  for (id = FIRST_ID; id <= LAST_ID; ++id) {
    const unsigned char params[2] = {REG_PRESENT_POSITION, POSITION_BYTES};
    size_t n;
    if (!answered[id]) continue;
    n = build_packet(cmd, (unsigned char)id, INS_READ, params, sizeof params);
    if (ask(cmd, n, reply, PKT_OVERHEAD + POSITION_BYTES) == 1) {
      printf("servo %d: position %u\n", id,
             (unsigned)(reply[STATUS_PARAMS] | reply[STATUS_PARAMS + 1] << 8));
    } else {
      printf("servo %d: cannot read the position\n", id);
      status = EXIT_FAILURE;
    }
  }
  com_Close(BUS_PORT);
  simtrace_Stop();
  return status;
}
