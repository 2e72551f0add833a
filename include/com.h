/* SPDX-License-Identifier: MIT */
/* Tarnix serial ports: COM1 to COM4 through the system's serial driver, the bus mode
 * the board gives each port, baud rate and frame format, the UARTs' turbo and FIFO32
 * modes, chunked transfers with time-outs, RTS-switched sends and the servo-bus
 * exchange with its echo check.
 *
 * Ports are numbered 0 to 3 (COM1 to COM4) in the com_ functions; com1_ to com4_ are the
 * same operations with the number built in. A number outside 0..3 is refused with error
 * 704 ("serial port %d doesn't exist") before anything is touched; com_InUse,
 * com_IsTurboMode and com_IsFIFO32Mode answer false to it without an error. The settings
 * and transfer functions refuse a port that is not open (704, "COM%d isn't opened"), and
 * com_Send, com_Receive and com_ServoTRX refuse a null buffer with a positive length
 * (704, "%s() receives a NULL buffer"). */
#ifndef TARNIX_COM_H
#define TARNIX_COM_H

#include <stdbool.h>
#include <stdint.h>

#include "common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bus modes: requested of com_Init, granted as the board version allows. */
#define COM_FDUPLEX 0           /* plain port */
#define COM_HDUPLEX 1           /* half duplex with self-feedback: every byte sent comes back */
#define COM_HDUPLEX_RTS 2       /* half duplex, the line driver switched on by RTS */
#define COM_HDUPLEX_ANY 3       /* taken as COM_HDUPLEX where the caller may choose */
#define COM_DEFAULT_DUPLEX 0xFF /* the board's default, taken as COM_FDUPLEX */

/* Baud-rate codes of com_SetBaud: the UART divisor for a 115200 base; bit 15 asks for
 * turbo mode. */
#define COM_UBAUD_115200 1
#define COM_UBAUD_57600 2
#define COM_UBAUD_38400 3
#define COM_UBAUD_19200 6
#define COM_UBAUD_9600 12
#define COM_UBAUD_4800 24
#define COM_UBAUD_2400 48
#define COM_UBAUD_1200 96
#define COM_UBAUD_300 384
#define COM_UBAUD_50 2304
#define COM_UBAUD_TURBO 0x8000

/* Frame format values of com_SetFormat. */
#define COM_STOPBIT_1 1
#define COM_STOPBIT_2 2
#define COM_NOPARITY 0
#define COM_ODDPARITY 1
#define COM_EVENPARITY 2

/* Failure value of com_Read and com_getch. */
#define COM_READ_FAILED 0xFFFFu

/* --- Opening and settings -------------------------------------------------------------
 * Errors of the settings and transfers (besides the two refusals above):
 *   704 "fail to set DCB settings"         the driver refused the line settings
 *   704 "fail to query read FIFO", "fail to clear read FIFO", "fail to clear write FIFO",
 *       "FlushFileBuffers() fails"          the driver call of that name failed
 *   720 "ReadFile() fails", "cannot read enough bytes", "fail to check read FIFO",
 *       "time-out to read bytes"            a receive failed or timed out
 *   730 "WriteFile() fails", "time-out to write bytes"
 *                                           a send failed or timed out */

/* Opens port `com` through the system's serial driver in the bus mode the board version
 * gives it for the `duplex` asked (COM_FDUPLEX, COM_HDUPLEX, COM_HDUPLEX_RTS,
 * COM_HDUPLEX_ANY or COM_DEFAULT_DUPLEX): COM3 is self-feedback when any non-zero mode is
 * asked; COM1 of versions 97 and 98 takes the mode asked; COM4 is self-feedback on 97,
 * 100 and 101, RTS-switched on 98 and 99, self-feedback when asked on 50 and 110; every
 * other port is plain. The port opens raw at 115200 baud 8N1, turbo mode off, FIFO32
 * mode on, queues of 8192 bytes, both queues emptied, RTS inactive on an RTS-switched
 * port. Takes an I/O section (io_Init, io.h; set the board version first). Fails with:
 *   704 "serial port %d doesn't exist"     com outside 0..3
 *   700 "COM%d was already opened"
 *   702 "COM%d isn't enabled in BIOS"      the firmware left the UART disabled
 *   704 "cannot open COM%d device driver"  the driver (Linux: the port's device, see
 *                                          com_SetDevice) cannot be opened
 *   704 "fail to get DCB settings", "fail to set DCB settings",
 *       "fail to get TIMEOUTS settings", "fail to set TIMEOUT parameters"
 *   the errors of io_Init.
 * After a failure the port is closed again, with the driver's settings as found. */
bool com_Init(int com, int duplex);

/* Closes the port. First the bytes handed over leave the line at the port's settings: the
 * driver hands the UART the rest, then the UART's transmitter empties (waited for at most
 * 5000 ms plus twice the line time of 33 frames; a line that does not empty, or a drain the
 * driver fails, is a warning on the log stream and the port closes all the same). Then
 * the driver gets back the line settings and time-outs found at opening, the UART its
 * turbo and FIFO32 modes, and the I/O section is given back. Does nothing for a port that
 * is not open or a number outside 0..3 (which records 704 "serial port %d doesn't
 * exist"). */
void com_Close(int com);

/* True while the port is open; false for a number outside 0..3, without an error. */
bool com_InUse(int com);

/* Sets the baud rate by code (COM_UBAUD_*: the UART divisor for a 115200 base). Bit 15
 * (COM_UBAUD_TURBO) turns turbo mode on, its absence turns it off; 0x8002, 0x8003 and
 * 0x8006 give 57600, 38400 and 19200 baud with turbo on. A code not in the list leaves the
 * rate as it is but still writes the settings. Needs the port open. Bytes sent before
 * leave the line at the old rate first, as com_Close lets them (a line that does not
 * empty is a warning, and the rate changes all the same). Fails with 704 "fail to set DCB
 * settings" (the rate stays as it was). */
bool com_SetBaud(int com, unsigned int code);

/* Sets the frame format: bytesize data bits (5..8), stopbit COM_STOPBIT_1 or _2, parity
 * COM_NOPARITY, COM_ODDPARITY or COM_EVENPARITY; another stop-bit or parity value leaves
 * that setting as it is. Needs the port open. Bytes sent before leave in the old format
 * first, as with com_SetBaud. Fails with 704 "COM%d can't send %d data bits (5 to 8)"
 * before anything changes, or 704 "fail to set DCB settings" for a frame the driver
 * refuses (five data bits with two stop bits; the values stay set for the next successful
 * change). */
bool com_SetFormat(int com, int bytesize, int stopbit, int parity);

/* Turbo mode exists on CPU code 23 only; elsewhere these do nothing and it reads false.
 * They set, clear and read the UART's turbo bit in the south bridge, open or not; on an
 * open port the bytes sent before leave first, as with com_SetBaud. */
void com_EnableTurboMode(int com);
void com_DisableTurboMode(int com);
bool com_IsTurboMode(int com);

/* Set, clear and read the UART's FIFO32 bit (the 32-byte FIFO), on every CPU, open or not;
 * on an open port the bytes sent before leave first. com_Init turns it on. */
void com_EnableFIFO32(int com);
void com_DisableFIFO32(int com);
bool com_IsFIFO32Mode(int com);

/* --- Transfers -------------------------------------------------------------------------- */
/* Sends and receives go in chunks of at most 256 bytes, each with 5000 ms to complete. */

/* Sends the `len` bytes of buf and returns once the driver has taken them all (len 0 or
 * less: nothing). On an RTS-switched port the thread runs at the highest priority with RTS
 * active while sending, and RTS drops once the transmitter is empty (com_FlushWFIFO; its
 * failure is recorded but the send still succeeds). Fails with 730 "WriteFile() fails" or
 * "time-out to write bytes" (a chunk of which the driver took nothing more for 5000 ms; a
 * chunk taken whole counts as sent however long the driver held the write, as at low
 * rates with a full queue). */
bool com_Send(int com, const unsigned char* buf, int len);

/* com_Send of one byte. */
bool com_Write(int com, unsigned char byte);

/* Formats like printf (at most 511 characters; a longer text is cut) and sends the text
 * without its terminating zero. A null fmt fails with 704 "com_printf() receives a NULL
 * format" (comN_printf: "comN_printf() ...") and sends nothing. */
bool com_printf(int com, const char* fmt, ...) TARNIX_PRINTF(2, 3);

/* Receives exactly `len` bytes into buf (len 0 or less: nothing), waiting up to 5000 ms
 * for each chunk. Fails with 720 "time-out to read bytes" (the bytes that came stay
 * queued), "fail to check read FIFO", "ReadFile() fails" or "cannot read enough bytes";
 * chunks received before stay in buf. */
bool com_Receive(int com, unsigned char* buf, int len);

/* One byte received within 5000 ms, or COM_READ_FAILED with com_Receive's errors. */
unsigned int com_Read(int com);

/* The number of received bytes waiting in the driver's queue, or -1 (704 "fail to query
 * read FIFO", or the port refusals). */
int com_QueryRFIFO(int com);

/* Discard the received bytes waiting (ClearRFIFO) or the bytes not yet sent (ClearWFIFO).
 * Fail with 704 "fail to clear read FIFO" or "fail to clear write FIFO". */
bool com_ClearRFIFO(int com);
bool com_ClearWFIFO(int com);

/* Returns once the driver has handed every byte to the UART; on an RTS-switched port also
 * once the UART's transmitter is empty. Fails with 704 "FlushFileBuffers() fails" or, on
 * an RTS-switched port, 704 "the transmitter of COM%d doesn't become empty" after 5000 ms
 * plus twice the line time of 33 frames. */
bool com_FlushWFIFO(int com);

/* True when at least one received byte is waiting. False also when the driver's queue
 * cannot be read (no error recorded) and for a port that is not open (704). */
bool com_kbhit(int com);

/* Waits for a byte as long as it takes; COM_READ_FAILED when the driver's queue cannot be
 * read (on Linux also when the line has hung up: an adapter unplugged, a pty's other end
 * closed). That failure records no error code; the port refusals do. */
unsigned int com_getch(int com);

/* The servo-bus exchange: discards stale input, sends the command, on a self-feedback
 * port reads back and checks its echo, then receives rlen reply bytes (none when rbuf is
 * null). Fails as com_Send and com_Receive do (an echo byte that does not come: 720), with
 * 704 "fail to clear read FIFO" (nothing sent: the stale input would be read as the echo
 * or the reply), with 704 "receive a wrong self-feedback byte" when the echo differs from
 * what was sent, or with 704 "receive self-feedback bytes on RTS-switched COM%d" when a
 * port the board version calls RTS-switched heard its own command while sending (the line
 * is a self-feedback bus: its echo would be taken for the reply).
 * Read the whole reply (or wait until the device has finished): bytes of a reply not read
 * are discarded at the next exchange, but a device still answering would talk over the
 * next command on a half-duplex bus. Line errors (parity, framing, overrun) are not
 * reported; protocols on these buses carry checksums of their own. */
bool com_ServoTRX(int com, const unsigned char* sbuf, int slen, unsigned char* rbuf, int rlen);

/* --- Linux extension --------------------------------------------------------------------- */
/* Not among the Windows CE library's functions. Points port `com` at another serial
 * device (a USB adapter such as "/dev/ttyUSB0", a pty) instead of /dev/ttyS0../dev/ttyS3,
 * for the next com_Init; a null path gives it its default device back. Refused while the
 * port is open (700, "COM%d was already opened") and for a path the driver cannot keep
 * (704, "invalid device name for COM%d"). On the simulated board the name is only
 * recorded. */
bool com_SetDevice(int com, const char* path);

/* --- Per-port forms ----------------------------------------------------------------------
 * comN_x(...) is com_x(N - 1, ...), with com_x's results and errors. There are no
 * per-port FIFO32 functions and no per-port com_SetDevice. */
/* COM1 (port 0). */
bool com1_Init(int duplex);
void com1_Close(void);
bool com1_InUse(void);
bool com1_SetBaud(unsigned int code);
bool com1_SetFormat(int bytesize, int stopbit, int parity);
void com1_EnableTurboMode(void);
void com1_DisableTurboMode(void);
bool com1_IsTurboMode(void);
bool com1_Send(const unsigned char* buf, int len);
bool com1_Write(unsigned char byte);
bool com1_printf(const char* fmt, ...) TARNIX_PRINTF(1, 2);
bool com1_Receive(unsigned char* buf, int len);
unsigned int com1_Read(void);
int com1_QueryRFIFO(void);
bool com1_ClearRFIFO(void);
bool com1_ClearWFIFO(void);
bool com1_FlushWFIFO(void);
bool com1_kbhit(void);
unsigned int com1_getch(void);
bool com1_ServoTRX(const unsigned char* sbuf, int slen, unsigned char* rbuf, int rlen);

/* COM2 (port 1). */
bool com2_Init(int duplex);
void com2_Close(void);
bool com2_InUse(void);
bool com2_SetBaud(unsigned int code);
bool com2_SetFormat(int bytesize, int stopbit, int parity);
void com2_EnableTurboMode(void);
void com2_DisableTurboMode(void);
bool com2_IsTurboMode(void);
bool com2_Send(const unsigned char* buf, int len);
bool com2_Write(unsigned char byte);
bool com2_printf(const char* fmt, ...) TARNIX_PRINTF(1, 2);
bool com2_Receive(unsigned char* buf, int len);
unsigned int com2_Read(void);
int com2_QueryRFIFO(void);
bool com2_ClearRFIFO(void);
bool com2_ClearWFIFO(void);
bool com2_FlushWFIFO(void);
bool com2_kbhit(void);
unsigned int com2_getch(void);
bool com2_ServoTRX(const unsigned char* sbuf, int slen, unsigned char* rbuf, int rlen);

/* COM3 (port 2). */
bool com3_Init(int duplex);
void com3_Close(void);
bool com3_InUse(void);
bool com3_SetBaud(unsigned int code);
bool com3_SetFormat(int bytesize, int stopbit, int parity);
void com3_EnableTurboMode(void);
void com3_DisableTurboMode(void);
bool com3_IsTurboMode(void);
bool com3_Send(const unsigned char* buf, int len);
bool com3_Write(unsigned char byte);
bool com3_printf(const char* fmt, ...) TARNIX_PRINTF(1, 2);
bool com3_Receive(unsigned char* buf, int len);
unsigned int com3_Read(void);
int com3_QueryRFIFO(void);
bool com3_ClearRFIFO(void);
bool com3_ClearWFIFO(void);
bool com3_FlushWFIFO(void);
bool com3_kbhit(void);
unsigned int com3_getch(void);
bool com3_ServoTRX(const unsigned char* sbuf, int slen, unsigned char* rbuf, int rlen);

/* COM4 (port 3). */
bool com4_Init(int duplex);
void com4_Close(void);
bool com4_InUse(void);
bool com4_SetBaud(unsigned int code);
bool com4_SetFormat(int bytesize, int stopbit, int parity);
void com4_EnableTurboMode(void);
void com4_DisableTurboMode(void);
bool com4_IsTurboMode(void);
bool com4_Send(const unsigned char* buf, int len);
bool com4_Write(unsigned char byte);
bool com4_printf(const char* fmt, ...) TARNIX_PRINTF(1, 2);
bool com4_Receive(unsigned char* buf, int len);
unsigned int com4_Read(void);
int com4_QueryRFIFO(void);
bool com4_ClearRFIFO(void);
bool com4_ClearWFIFO(void);
bool com4_FlushWFIFO(void);
bool com4_kbhit(void);
unsigned int com4_getch(void);
bool com4_ServoTRX(const unsigned char* sbuf, int slen, unsigned char* rbuf, int rlen);
#ifdef __cplusplus
}
#endif

#endif /* TARNIX_COM_H */
