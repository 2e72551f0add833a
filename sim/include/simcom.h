/* The serial driver stand-in of the simulated board: what the program finds behind
 * COM1..COM4 (ports 0 to 3). The scene feeds the receive lines, reads what the program
 * sent, watches RTS and the driver calls, and makes driver calls fail on demand.
 *
 * Times are virtual nanoseconds (simtime_Now). A byte takes one frame on the line: a
 * start bit, the data bits, the parity bit if any and the stop bits, at the port's baud
 * rate (8N1: 10 bits). Every function taking a port does nothing (false, 0 or -1) for
 * a number outside 0..3. simboard_Reset gives every port its power-on state: closed,
 * 9600 baud 8N1, all time-outs 0, queues and logs empty, RTS inactive, no faults. */
#ifndef TARNIX_SIMCOM_H
#define TARNIX_SIMCOM_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The driver calls, for counts, the call log and faults. */
typedef enum SIMCOM_Call {
  SIMCOM_OPEN,
  SIMCOM_CLOSE,
  SIMCOM_GET_LINE,
  SIMCOM_SET_LINE,
  SIMCOM_GET_TIMEOUTS,
  SIMCOM_SET_TIMEOUTS,
  SIMCOM_PURGE,
  SIMCOM_WAITING,
  SIMCOM_READ,
  SIMCOM_WRITE,
  SIMCOM_DRAIN,
  SIMCOM_SET_RTS,
  SIMCOM_CALL_KINDS
} SIMCOM_Call;

enum {
  SIMCOM_PARITY_NONE,
  SIMCOM_PARITY_ODD,
  SIMCOM_PARITY_EVEN,
  SIMCOM_PARITY_MARK,
  SIMCOM_PARITY_SPACE
};
enum { SIMCOM_STOP_ONE, SIMCOM_STOP_ONE_HALF, SIMCOM_STOP_TWO };

typedef struct SIMCOM_Line {
  uint32_t baud;
  uint8_t data_bits; /* 5..8 */
  uint8_t parity;    /* SIMCOM_PARITY_* */
  uint8_t stop_bits; /* SIMCOM_STOP_* */
} SIMCOM_Line;

/* Milliseconds, in the interval/multiplier/constant model. */
typedef struct SIMCOM_Timeouts {
  uint32_t read_interval;
  uint32_t read_multiplier;
  uint32_t read_constant;
  uint32_t write_multiplier;
  uint32_t write_constant;
} SIMCOM_Timeouts;

typedef struct SIMCOM_TxByte {
  uint64_t time_ns; /* when its last bit left the line */
  uint8_t byte;
  bool rts; /* RTS level at that moment */
} SIMCOM_TxByte;

typedef struct SIMCOM_RtsEvent {
  uint64_t time_ns;
  bool active;
} SIMCOM_RtsEvent;

typedef struct SIMCOM_CallRecord {
  uint64_t time_ns;
  SIMCOM_Call call;
  uint32_t arg;  /* bytes asked (read, write), 1 rx | 2 tx (purge), RTS level */
  uint32_t done; /* bytes moved (read, write), the count (waiting) */
  bool ok;
} SIMCOM_CallRecord;

/* --- Receive line ---------------------------------------------------------------------- */
/* Bytes that arrive now. */
bool simcom_Feed(int port, const uint8_t* bytes, size_t n);
/* Bytes that arrive later: the first delay_ns from now, the others gap_ns apart. */
bool simcom_FeedLater(int port, const uint8_t* bytes, size_t n, uint64_t delay_ns, uint64_t gap_ns);
/* Bytes arrived and not yet read by the program. */
size_t simcom_RxCount(int port);
/* A self-feedback bus: every byte sent comes back on the receive line as it leaves. */
void simcom_SetEcho(int port, bool on);

/* --- Transmit line ----------------------------------------------------------------------- */
/* Bytes that have left the line, in order. TxGet: the byte, or -1 past the end. */
size_t simcom_TxCount(int port);
int simcom_TxGet(int port, size_t index);
bool simcom_TxGetRecord(int port, size_t index, SIMCOM_TxByte* out);
void simcom_TxClear(int port);
/* Bytes written and not yet sent; the time the last of them will have left. */
size_t simcom_TxPending(int port);
uint64_t simcom_TxDoneTime(int port);

/* --- Port state ---------------------------------------------------------------------------- */
bool simcom_IsOpen(int port);
/* The settings as they are; Set chooses what the program finds when it opens the port. */
bool simcom_GetLine(int port, SIMCOM_Line* out);
bool simcom_SetLine(int port, const SIMCOM_Line* line);
bool simcom_GetTimeouts(int port, SIMCOM_Timeouts* out);
bool simcom_SetTimeouts(int port, const SIMCOM_Timeouts* timeouts);
/* The device the program pointed the port at ("" for the default). */
const char* simcom_GetDevice(int port);

/* --- RTS --------------------------------------------------------------------------------- */
bool simcom_GetRts(int port);
/* One entry per RTS call of the program, also when the level stays. */
size_t simcom_RtsCount(int port);
bool simcom_RtsGet(int port, size_t index, SIMCOM_RtsEvent* out);

/* --- Faults ------------------------------------------------------------------------------- */
/* The next `count` calls of that kind fail (count < 0: every call, 0: none). */
bool simcom_SetFault(int port, SIMCOM_Call call, int count);
/* Writes succeed at once but the driver takes no byte. */
void simcom_SetWriteStall(int port, bool on);

/* --- Driver calls ------------------------------------------------------------------------- */
/* Calls of each kind since reset, failed ones too. */
unsigned long simcom_CallCount(int port, SIMCOM_Call call);
/* Log of every call with its arguments and result (off by default: polling fills it). */
void simcom_CallLogEnable(bool on);
size_t simcom_CallLogCount(int port);
bool simcom_CallLogGet(int port, size_t index, SIMCOM_CallRecord* out);
void simcom_CallLogClear(int port);
/* Virtual nanoseconds each driver call costs (power-on: 2000). */
void simcom_SetCallCost(uint64_t ns);

#ifdef __cplusplus
}
#endif

#endif /* TARNIX_SIMCOM_H */
