// SPDX-License-Identifier: MIT
// The per-port serial functions: com1_x to com4_x call com_x with the port number 0 to
// 3 first. They are generated here from one list; com.h declares each of them written
// out, and a definition that strays from its declaration does not compile.
#include <cstdarg>

#include "com.h"
#include "com_state.h"
#include "export.h"

// One entry per operation: X(result, name, parameters, arguments after the port).
#define TARNIX_COM_PORT_FORMS(X)                                                           \
  X(bool, Init, (int duplex), (duplex))                                                    \
  X(void, Close, (void), ())                                                               \
  X(bool, InUse, (void), ())                                                               \
  X(bool, SetBaud, (unsigned int code), (code))                                            \
  X(bool, SetFormat, (int bytesize, int stopbit, int parity), (bytesize, stopbit, parity)) \
  X(void, EnableTurboMode, (void), ())                                                     \
  X(void, DisableTurboMode, (void), ())                                                    \
  X(bool, IsTurboMode, (void), ())                                                         \
  X(bool, Send, (const unsigned char* buf, int len), (buf, len))                           \
  X(bool, Write, (unsigned char byte), (byte))                                             \
  X(bool, Receive, (unsigned char* buf, int len), (buf, len))                              \
  X(unsigned int, Read, (void), ())                                                        \
  X(int, QueryRFIFO, (void), ())                                                           \
  X(bool, ClearRFIFO, (void), ())                                                          \
  X(bool, ClearWFIFO, (void), ())                                                          \
  X(bool, FlushWFIFO, (void), ())                                                          \
  X(bool, kbhit, (void), ())                                                               \
  X(unsigned int, getch, (void), ())                                                       \
  X(bool, ServoTRX, (const unsigned char* sbuf, int slen, unsigned char* rbuf, int rlen),  \
    (sbuf, slen, rbuf, rlen))

// The ports by the number in their names; TARNIX_COM_FORM_OF_PORT_n below gives each its
// port number.
#define TARNIX_COM_PORTS(X) X(1) X(2) X(3) X(4)

// com_x(port, a, b) from the port and the argument list (a, b), or () for none.
#define TARNIX_COM_CALL(name, port, args) com_##name(port TARNIX_COM_MORE args)
#define TARNIX_COM_MORE(...) __VA_OPT__(, ) __VA_ARGS__

#define TARNIX_COM_DEFINE_FORM(result, name, params, args, n, port) \
  TARNIX_API result com##n##_##name params {                        \
    return TARNIX_COM_CALL(name, port, args);                       \
  }

#define TARNIX_COM_DEFINE_PORT(n)                                                  \
  TARNIX_COM_PORT_FORMS(TARNIX_COM_FORM_OF_PORT_##n)                               \
  /* Each port formats into a buffer of its own and sends through its own Send. */ \
  TARNIX_API bool com##n##_printf(const char* fmt, ...) {                          \
    char text[512];                                                                \
    va_list ap;                                                                    \
    va_start(ap, fmt);                                                             \
    int len = tarnix::com::format(text, fmt, ap);                                  \
    va_end(ap);                                                                    \
    if (len < 0) return !tarnix::com::refuse_format(n - 1, "com" #n "_printf");    \
    return com##n##_Send(reinterpret_cast<const unsigned char*>(text), len);       \
  }

#define TARNIX_COM_FORM_OF_PORT_1(result, name, params, args) \
  TARNIX_COM_DEFINE_FORM(result, name, params, args, 1, 0)
#define TARNIX_COM_FORM_OF_PORT_2(result, name, params, args) \
  TARNIX_COM_DEFINE_FORM(result, name, params, args, 2, 1)
#define TARNIX_COM_FORM_OF_PORT_3(result, name, params, args) \
  TARNIX_COM_DEFINE_FORM(result, name, params, args, 3, 2)
#define TARNIX_COM_FORM_OF_PORT_4(result, name, params, args) \
  TARNIX_COM_DEFINE_FORM(result, name, params, args, 4, 3)

TARNIX_COM_PORTS(TARNIX_COM_DEFINE_PORT)
