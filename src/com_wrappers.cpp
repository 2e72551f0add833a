// SPDX-License-Identifier: MIT
// The per-port serial functions: com1_x to com4_x call com_x with the port number 0 to
// 3 first. Written by scripts/gen-wrappers.sh from its list of the port operations; edit
// the list and run the script, not this file. com.h declares each form written out, and
// a definition that strays from its declaration does not compile. Each port formats its
// printf into a buffer of its own and sends it through its own Send.
#include <cstdarg>

#include "com.h"
#include "com_state.h"
#include "export.h"

// Binds each serial port to a set of functions that carry its number in their names, so a caller
// passes no port index. Apart from the printf forms, a call goes straight to the shared com_
// function and its result comes back unchanged; port checks, error records and time-outs stay
// there. The printf forms differ because C++ cannot hand a variadic argument list on to another
// variadic function: they render the text locally, then pass it to the same port's Send. No state
// is kept here, and names count from 1 while indexes count from 0.
TARNIX_API bool com1_Init(int duplex) {
  return com_Init(0, duplex);
}
// Returning the call is legal in a void function because the called function is void too.
TARNIX_API void com1_Close(void) {
  return com_Close(0);
}
TARNIX_API bool com1_InUse(void) {
  return com_InUse(0);
}
TARNIX_API bool com1_SetBaud(unsigned int code) {
  return com_SetBaud(0, code);
}
TARNIX_API bool com1_SetFormat(int bytesize, int stopbit, int parity) {
  return com_SetFormat(0, bytesize, stopbit, parity);
}
TARNIX_API void com1_EnableTurboMode(void) {
  return com_EnableTurboMode(0);
}
TARNIX_API void com1_DisableTurboMode(void) {
  return com_DisableTurboMode(0);
}
TARNIX_API bool com1_IsTurboMode(void) {
  return com_IsTurboMode(0);
}
// A zero or negative length on an open port sends no bytes and still returns true; a null buffer
// is refused only when the length is positive.
TARNIX_API bool com1_Send(const unsigned char* buf, int len) {
  return com_Send(0, buf, len);
}
TARNIX_API bool com1_Write(unsigned char byte) {
  return com_Write(0, byte);
}
// The bytes arrive in chunks of at most 256, each with a 5000 ms time-out of its own: 600 bytes
// are read as 256, 256 and 88. After a failure the chunks already read remain in buf.
TARNIX_API bool com1_Receive(unsigned char* buf, int len) {
  return com_Receive(0, buf, len);
}
TARNIX_API unsigned int com1_Read(void) {
  return com_Read(0);
}
TARNIX_API int com1_QueryRFIFO(void) {
  return com_QueryRFIFO(0);
}
TARNIX_API bool com1_ClearRFIFO(void) {
  return com_ClearRFIFO(0);
}
TARNIX_API bool com1_ClearWFIFO(void) {
  return com_ClearWFIFO(0);
}
TARNIX_API bool com1_FlushWFIFO(void) {
  return com_FlushWFIFO(0);
}
TARNIX_API bool com1_kbhit(void) {
  return com_kbhit(0);
}
// Polls without a time-out until a byte arrives or the count fails, so a silent line blocks the
// caller; com1_Read gives up instead.
TARNIX_API unsigned int com1_getch(void) {
  return com_getch(0);
}
TARNIX_API bool com1_ServoTRX(const unsigned char* sbuf, int slen, unsigned char* rbuf, int rlen) {
  return com_ServoTRX(0, sbuf, slen, rbuf, rlen);
}
// The text is cut at 511 characters, so a 600-character result sends its first 511 and still
// counts as success.
TARNIX_API bool com1_printf(const char* fmt, ...) {
  char text[512];
  va_list ap;
  va_start(ap, fmt);
  int len = tarnix::com::format(text, fmt, ap);
  va_end(ap);
  // refuse_format always returns true, so the negation makes this exit false; the call is there to
  // record the error.
  if (len < 0) return !tarnix::com::refuse_format(0, "com1_printf");
  return com1_Send(reinterpret_cast<const unsigned char*>(text), len);
}

TARNIX_API bool com2_Init(int duplex) {
  return com_Init(1, duplex);
}
TARNIX_API void com2_Close(void) {
  return com_Close(1);
}
TARNIX_API bool com2_InUse(void) {
  return com_InUse(1);
}
TARNIX_API bool com2_SetBaud(unsigned int code) {
  return com_SetBaud(1, code);
}
TARNIX_API bool com2_SetFormat(int bytesize, int stopbit, int parity) {
  return com_SetFormat(1, bytesize, stopbit, parity);
}
TARNIX_API void com2_EnableTurboMode(void) {
  return com_EnableTurboMode(1);
}
TARNIX_API void com2_DisableTurboMode(void) {
  return com_DisableTurboMode(1);
}
TARNIX_API bool com2_IsTurboMode(void) {
  return com_IsTurboMode(1);
}
TARNIX_API bool com2_Send(const unsigned char* buf, int len) {
  return com_Send(1, buf, len);
}
TARNIX_API bool com2_Write(unsigned char byte) {
  return com_Write(1, byte);
}
TARNIX_API bool com2_Receive(unsigned char* buf, int len) {
  return com_Receive(1, buf, len);
}
TARNIX_API unsigned int com2_Read(void) {
  return com_Read(1);
}
TARNIX_API int com2_QueryRFIFO(void) {
  return com_QueryRFIFO(1);
}
TARNIX_API bool com2_ClearRFIFO(void) {
  return com_ClearRFIFO(1);
}
// Discards what is queued for sending, whereas com2_FlushWFIFO waits for it to go out.
TARNIX_API bool com2_ClearWFIFO(void) {
  return com_ClearWFIFO(1);
}
TARNIX_API bool com2_FlushWFIFO(void) {
  return com_FlushWFIFO(1);
}
// False covers an empty queue, a closed port and a failed count alike; com2_QueryRFIFO tells them
// apart, with 0 for empty and -1 for a failure.
TARNIX_API bool com2_kbhit(void) {
  return com_kbhit(1);
}
TARNIX_API unsigned int com2_getch(void) {
  return com_getch(1);
}
TARNIX_API bool com2_ServoTRX(const unsigned char* sbuf, int slen, unsigned char* rbuf, int rlen) {
  return com_ServoTRX(1, sbuf, slen, rbuf, rlen);
}
TARNIX_API bool com2_printf(const char* fmt, ...) {
  char text[512];
  va_list ap;
  va_start(ap, fmt);
  int len = tarnix::com::format(text, fmt, ap);
  // The list is ended before the length is tested, so both exits below leave it closed.
  va_end(ap);
  if (len < 0) return !tarnix::com::refuse_format(1, "com2_printf");
  return com2_Send(reinterpret_cast<const unsigned char*>(text), len);
}

TARNIX_API bool com3_Init(int duplex) {
  return com_Init(2, duplex);
}
TARNIX_API void com3_Close(void) {
  return com_Close(2);
}
TARNIX_API bool com3_InUse(void) {
  return com_InUse(2);
}
TARNIX_API bool com3_SetBaud(unsigned int code) {
  return com_SetBaud(2, code);
}
TARNIX_API bool com3_SetFormat(int bytesize, int stopbit, int parity) {
  return com_SetFormat(2, bytesize, stopbit, parity);
}
TARNIX_API void com3_EnableTurboMode(void) {
  return com_EnableTurboMode(2);
}
TARNIX_API void com3_DisableTurboMode(void) {
  return com_DisableTurboMode(2);
}
TARNIX_API bool com3_IsTurboMode(void) {
  return com_IsTurboMode(2);
}
TARNIX_API bool com3_Send(const unsigned char* buf, int len) {
  return com_Send(2, buf, len);
}
TARNIX_API bool com3_Write(unsigned char byte) {
  return com_Write(2, byte);
}
TARNIX_API bool com3_Receive(unsigned char* buf, int len) {
  return com_Receive(2, buf, len);
}
TARNIX_API unsigned int com3_Read(void) {
  return com_Read(2);
}
TARNIX_API int com3_QueryRFIFO(void) {
  return com_QueryRFIFO(2);
}
TARNIX_API bool com3_ClearRFIFO(void) {
  return com_ClearRFIFO(2);
}
TARNIX_API bool com3_ClearWFIFO(void) {
  return com_ClearWFIFO(2);
}
// On an RTS-switched port this also waits for the UART's last stop bit. At 9600 baud with 8 data
// bits, no parity and one stop bit, that wait is bounded by 5000 + 2 * 35 = 5070 ms.
TARNIX_API bool com3_FlushWFIFO(void) {
  return com_FlushWFIFO(2);
}
TARNIX_API bool com3_kbhit(void) {
  return com_kbhit(2);
}
TARNIX_API unsigned int com3_getch(void) {
  return com_getch(2);
}
TARNIX_API bool com3_ServoTRX(const unsigned char* sbuf, int slen, unsigned char* rbuf, int rlen) {
  return com_ServoTRX(2, sbuf, slen, rbuf, rlen);
}
TARNIX_API bool com3_printf(const char* fmt, ...) {
  char text[512];
  va_list ap;
  va_start(ap, fmt);
  int len = tarnix::com::format(text, fmt, ap);
  va_end(ap);
  // A closed port is reported as not opened, even when the format is null as well.
  if (len < 0) return !tarnix::com::refuse_format(2, "com3_printf");
  return com3_Send(reinterpret_cast<const unsigned char*>(text), len);
}

TARNIX_API bool com4_Init(int duplex) {
  return com_Init(3, duplex);
}
TARNIX_API void com4_Close(void) {
  return com_Close(3);
}
TARNIX_API bool com4_InUse(void) {
  return com_InUse(3);
}
TARNIX_API bool com4_SetBaud(unsigned int code) {
  return com_SetBaud(3, code);
}
TARNIX_API bool com4_SetFormat(int bytesize, int stopbit, int parity) {
  return com_SetFormat(3, bytesize, stopbit, parity);
}
TARNIX_API void com4_EnableTurboMode(void) {
  return com_EnableTurboMode(3);
}
TARNIX_API void com4_DisableTurboMode(void) {
  return com_DisableTurboMode(3);
}
TARNIX_API bool com4_IsTurboMode(void) {
  return com_IsTurboMode(3);
}
TARNIX_API bool com4_Send(const unsigned char* buf, int len) {
  return com_Send(3, buf, len);
}
TARNIX_API bool com4_Write(unsigned char byte) {
  return com_Write(3, byte);
}
TARNIX_API bool com4_Receive(unsigned char* buf, int len) {
  return com_Receive(3, buf, len);
}
// The result is wider than a byte so that COM_READ_FAILED can be returned besides the byte values;
// compare before narrowing it.
TARNIX_API unsigned int com4_Read(void) {
  return com_Read(3);
}
TARNIX_API int com4_QueryRFIFO(void) {
  return com_QueryRFIFO(3);
}
TARNIX_API bool com4_ClearRFIFO(void) {
  return com_ClearRFIFO(3);
}
TARNIX_API bool com4_ClearWFIFO(void) {
  return com_ClearWFIFO(3);
}
TARNIX_API bool com4_FlushWFIFO(void) {
  return com_FlushWFIFO(3);
}
TARNIX_API bool com4_kbhit(void) {
  return com_kbhit(3);
}
TARNIX_API unsigned int com4_getch(void) {
  return com_getch(3);
}
// Pending input is purged first, so unread bytes are lost. In COM_HDUPLEX mode the echo is read
// back and compared before the reply: with slen 7 and rlen 6, 13 bytes are consumed and only the
// last 6 reach rbuf. A null rbuf ends the exchange successfully once the echo check has passed.
TARNIX_API bool com4_ServoTRX(const unsigned char* sbuf, int slen, unsigned char* rbuf, int rlen) {
  return com_ServoTRX(3, sbuf, slen, rbuf, rlen);
}
TARNIX_API bool com4_printf(const char* fmt, ...) {
  char text[512];
  va_list ap;
  va_start(ap, fmt);
  int len = tarnix::com::format(text, fmt, ap);
  va_end(ap);
  if (len < 0) return !tarnix::com::refuse_format(3, "com4_printf");
  // len excludes the terminating zero, which is therefore not transmitted.
  return com4_Send(reinterpret_cast<const unsigned char*>(text), len);
}
