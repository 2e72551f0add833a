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

/* --- Opening and settings ------------------------------------------------------------- */
bool com_Init(int com, int duplex);
void com_Close(int com);
bool com_InUse(int com);
bool com_SetBaud(int com, unsigned int code);
bool com_SetFormat(int com, int bytesize, int stopbit, int parity);
/* Turbo mode exists on CPU code 23 only; elsewhere these do nothing and it reads false. */
void com_EnableTurboMode(int com);
void com_DisableTurboMode(int com);
bool com_IsTurboMode(int com);
void com_EnableFIFO32(int com);
void com_DisableFIFO32(int com);
bool com_IsFIFO32Mode(int com);

/* --- Transfers -------------------------------------------------------------------------- */
/* Sends and receives go in chunks of at most 256 bytes, each with 5000 ms to complete. */
bool com_Send(int com, const unsigned char* buf, int len);
bool com_Write(int com, unsigned char byte);
/* Formats like printf (at most 511 characters; a longer text is cut) and sends the text
 * without its terminating zero. */
bool com_printf(int com, const char* fmt, ...) TARNIX_PRINTF(2, 3);
bool com_Receive(int com, unsigned char* buf, int len);
unsigned int com_Read(int com);
int com_QueryRFIFO(int com);
bool com_ClearRFIFO(int com);
bool com_ClearWFIFO(int com);
bool com_FlushWFIFO(int com);
bool com_kbhit(int com);
/* Waits for a byte as long as it takes; COM_READ_FAILED when the driver's queue cannot be
 * read (on Linux also when the line has hung up: an adapter unplugged, a pty's other end
 * closed). */
unsigned int com_getch(int com);
/* The servo-bus exchange: discards stale input, sends the command, on a self-feedback
 * port reads back and checks its echo, then receives rlen reply bytes (none when rbuf is
 * null). */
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
 * comN_x(...) is com_x(N - 1, ...). There are no per-port FIFO32 functions. */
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
