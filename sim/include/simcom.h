/* SPDX-License-Identifier: MIT */
/* The serial side of the simulated board: the serial driver stand-in the program finds
 * behind COM1..COM4 (ports 0 to 3), the UARTs' lines, what hangs on them (a plain line, a
 * self-feedback bus, an RTS-switched bus, smart servos), and faults on demand. The scene
 * feeds the receive queues, reads what the program sent, watches RTS and the driver
 * calls, and makes driver calls fail.
 *
 * Times are virtual nanoseconds (simtime_Now). A byte takes one frame on the line: a
 * start bit, the data bits, the parity bit if any and the stop bits, at the port's baud
 * rate (8N1: 10 bits). Every function taking a port does nothing (false, 0 or -1) for
 * a number outside 0..3. simboard_Reset gives every port its power-on state: closed,
 * 9600 baud 8N1, all time-outs 0, queues of 8192 bytes, queues and logs empty, RTS
 * inactive, no break, no faults, a plain line with nothing on it.
 *
 * Wires for simtrace_Add, port N = 1..4, idle high, space low:
 *   "comN.tx", "comN.rx"      the UART's transmit and receive lines
 *   "comN.rts"                high while RTS is active
 *   "comN.line", "comN.reply" what the devices on the port hear and what they send
 *
 * Logs keep their newest 65536 entries. */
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
  SIMCOM_SET_BREAK,
  SIMCOM_CLEAR_ERRORS,
  SIMCOM_SET_QUEUES,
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
  bool rts;         /* RTS level at that moment */
  SIMCOM_Line line; /* the frame format it went out in: a byte sent at another rate than
                       the far end listens at reaches it as garbage */
} SIMCOM_TxByte;

typedef struct SIMCOM_RtsEvent {
  uint64_t time_ns;
  bool active;
} SIMCOM_RtsEvent;

typedef struct SIMCOM_CallRecord {
  uint64_t time_ns;
  SIMCOM_Call call;
  uint32_t arg;  /* bytes asked (read, write), 1 rx | 2 tx (purge), RTS or break level,
                    receive queue size (queues) */
  uint32_t done; /* bytes moved (read, write), the count (waiting), errors (clear) */
  bool ok;
} SIMCOM_CallRecord;

/* Line errors, as the driver reports them. */
#define SIMCOM_ERR_OVERRUN 0x1 /* a byte came with the receive queue full: it is lost */
#define SIMCOM_ERR_PARITY 0x2
#define SIMCOM_ERR_FRAMING 0x4
#define SIMCOM_ERR_BREAK 0x8

/* What hangs on a port's lines. */
typedef enum SIMCOM_Bus {
  SIMCOM_BUS_PLAIN, /* two wires: the devices hear tx and answer on rx */
  SIMCOM_BUS_ECHO,  /* one bus wire: every byte sent comes back on rx */
  SIMCOM_BUS_RTS    /* the devices hear tx only while RTS is active, and the program
                       hears them only while it is inactive */
} SIMCOM_Bus;

/* One frame on the bus, as the junction decoded it at the bus format. */
typedef struct SIMCOM_BusByte {
  uint64_t time_ns; /* when it was sampled (the middle of its first stop bit) */
  uint8_t byte;
  bool device;     /* said by a device; else heard from the program */
  unsigned errors; /* SIMCOM_FRAME_* */
} SIMCOM_BusByte;
#define SIMCOM_FRAME_PARITY 0x1
#define SIMCOM_FRAME_FRAMING 0x2
#define SIMCOM_FRAME_BREAK 0x4

/* Faults of one servo. */
typedef enum SIMCOM_ServoFault {
  SIMCOM_SERVO_OK,
  SIMCOM_SERVO_SILENT,      /* answers nothing */
  SIMCOM_SERVO_SHORT_REPLY, /* its answers lose their last two bytes */
  SIMCOM_SERVO_BAD_CHECKSUM /* its answers carry a wrong checksum */
} SIMCOM_ServoFault;

/* --- Receive line ---------------------------------------------------------------------- */
/* Bytes that arrive now, all at once, in the driver's receive queue. False for a bad
 * port or a null `bytes` with n above 0. A byte that finds the receive queue full is lost
 * (SIMCOM_ERR_OVERRUN). */
bool simcom_Feed(int port, const uint8_t* bytes, size_t n);
/* Bytes that arrive later: the first delay_ns from now, the others gap_ns apart. */
bool simcom_FeedLater(int port, const uint8_t* bytes, size_t n, uint64_t delay_ns, uint64_t gap_ns);
/* Bytes arrived and not yet read by the program (0 for a bad port). */
size_t simcom_RxCount(int port);
/* A self-feedback bus (on) or a plain line (off): simcom_SetBus with SIMCOM_BUS_ECHO or
 * SIMCOM_BUS_PLAIN. */
void simcom_SetEcho(int port, bool on);
/* The byte received `after` bytes from now (0: the next one) reaches the driver with its
 * bits flipped by `flip`, as noise at the receiver would do it; the rx wire shows the
 * byte as it was. A flip of 0 disarms. */
bool simcom_CorruptRx(int port, size_t after, uint8_t flip);

/* --- Transmit line ----------------------------------------------------------------------- */
/* Bytes that have left the line, in order. TxGet: the byte, or -1 past the end.
 * TxGetRecord copies entry `index` (0 the oldest) with its time, RTS level and frame
 * format: false past the end or for a null out. TxClear empties the log. */
size_t simcom_TxCount(int port);
int simcom_TxGet(int port, size_t index);
bool simcom_TxGetRecord(int port, size_t index, SIMCOM_TxByte* out);
void simcom_TxClear(int port);
/* Bytes written and not yet sent; the time the last of them will have left. */
size_t simcom_TxPending(int port);
uint64_t simcom_TxDoneTime(int port);

/* --- Port state ---------------------------------------------------------------------------- */
/* True while the program has the port open through the driver. */
bool simcom_IsOpen(int port);
/* The settings as they are; Set chooses what the program finds when it opens the port.
 * False for a bad port, a null pointer, or (SetLine) a parity or stop-bit code out of
 * range. */
bool simcom_GetLine(int port, SIMCOM_Line* out);
bool simcom_SetLine(int port, const SIMCOM_Line* line);
bool simcom_GetTimeouts(int port, SIMCOM_Timeouts* out);
bool simcom_SetTimeouts(int port, const SIMCOM_Timeouts* timeouts);
/* The device the program pointed the port at ("" for the default). */
const char* simcom_GetDevice(int port);

/* Receive and send queue sizes the program asked for (power-on: 8192 each); false for a
 * bad port or a null pointer. */
bool simcom_GetQueueSizes(int port, size_t* rx, size_t* tx);

/* --- RTS, break and line errors ----------------------------------------------------------- */
/* True while the program holds RTS active. */
bool simcom_GetRts(int port);
/* One entry per RTS call of the program, also when the level stays. RtsGet copies entry
 * `index` (0 the oldest): false past the end or for a null out. RtsClear empties the
 * log. */
size_t simcom_RtsCount(int port);
bool simcom_RtsGet(int port, size_t index, SIMCOM_RtsEvent* out);
void simcom_RtsClear(int port);
/* A break holds tx at space. The scene may leave one on, as an earlier user might. */
bool simcom_GetBreak(int port);
void simcom_SetBreak(int port, bool on);
/* Line errors pending in the driver (SIMCOM_ERR_*); Add raises some, as noise would. */
unsigned simcom_GetLineErrors(int port);
void simcom_AddLineErrors(int port, unsigned errors);

/* --- The UART ------------------------------------------------------------------------------ */
/* Its line status register as the program would read it now (no cost, not logged). */
uint8_t simcom_LineStatus(int port);
/* The I/O base the south bridge gives the port, 0 when it is disabled. */
uint16_t simcom_UartBase(int port);
/* Fault: the line status register reports a busy transmitter for ever. */
bool simcom_SetUartStuck(int port, bool stuck);

/* --- The bus ------------------------------------------------------------------------------- */
/* What hangs on the port: plain (power-on), self-feedback or RTS-switched. */
bool simcom_SetBus(int port, SIMCOM_Bus bus);
/* The frame format the devices use (power-on: 115200 8N1). */
bool simcom_SetBusLine(int port, const SIMCOM_Line* line);
/* Frames decoded on the bus, both directions, in order. BusGet copies entry `index` (0
 * the oldest): false past the end or for a null out. BusClear empties the log. SetBusLine
 * is false for a baud of 0, data bits outside 5..8 or a code out of range. */
size_t simcom_BusCount(int port);
bool simcom_BusGet(int port, size_t index, SIMCOM_BusByte* out);
void simcom_BusClear(int port);

/* --- Smart servos on the bus (packet protocol: docs/simulator.md) --------------------------- */
/* A servo with id 0..253, at power-on: position 512, return delay 500 us. False when the
 * id is taken or 32 servos are on the port already. */
bool simcom_AttachServo(int port, uint8_t id);
/* A byte of a servo's control table as a read sees it; a write as the bus makes it. */
bool simcom_ServoPeek(int port, uint8_t id, uint8_t addr, uint8_t* value);
bool simcom_ServoPoke(int port, uint8_t id, uint8_t addr, uint8_t value);
/* Puts a servo at a position (0..1023) at once, with its goal there too. */
bool simcom_ServoPlace(int port, uint8_t id, uint16_t position);
/* Peek, Poke, Place and SetFault are false for a port or id without a servo, and Peek
 * and Poke for an address past the control table (or a null value). */
bool simcom_ServoSetFault(int port, uint8_t id, SIMCOM_ServoFault fault);
/* Instruction packets the servos on the port have received. */
unsigned long simcom_ServoPackets(int port);

/* --- Faults ------------------------------------------------------------------------------- */
/* The next `count` calls of that kind fail (count < 0: every call, 0: none). False for
 * a bad port or call kind. */
bool simcom_SetFault(int port, SIMCOM_Call call, int count);
/* The same after `after` more calls of that kind have succeeded. */
bool simcom_SetFaultAfter(int port, SIMCOM_Call call, unsigned after, int count);
/* Writes succeed at once but the driver takes no byte. */
void simcom_SetWriteStall(int port, bool on);

/* --- Driver calls ------------------------------------------------------------------------- */
/* Calls of each kind since reset, failed ones too. */
unsigned long simcom_CallCount(int port, SIMCOM_Call call);
/* Log of every call with its arguments and result (off by default: polling fills it).
 * Enable starts or stops it for every port; CallLogGet copies entry `index` (0 the
 * oldest): false past the end or for a null out; CallLogClear empties a port's log. */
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
