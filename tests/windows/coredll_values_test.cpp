// SPDX-License-Identifier: MIT
// The Windows CE layer's own declarations (src/platform/wince/coredll.h) against the
// desktop's headers, for what the two systems share: the serial driver's structures and
// constants and the entry point's reason. Where the systems differ (the priority levels,
// the pseudo-handles) the layer's values are the system's own and are checked as such.
// Everything here is decided by the compiler: a wrong value fails the build.
#include <windows.h>

#include <cstddef>

// The desktop's values, taken before its macros of the same names make way for the
// layer's constants.
namespace desktop {
constexpr long long kGENERIC_READ = GENERIC_READ;
constexpr long long kGENERIC_WRITE = GENERIC_WRITE;
constexpr long long kOPEN_EXISTING = OPEN_EXISTING;
constexpr long long kMAXDWORD = MAXDWORD;
constexpr long long kPURGE_TXABORT = PURGE_TXABORT;
constexpr long long kPURGE_RXABORT = PURGE_RXABORT;
constexpr long long kPURGE_TXCLEAR = PURGE_TXCLEAR;
constexpr long long kPURGE_RXCLEAR = PURGE_RXCLEAR;
constexpr long long kSETRTS = SETRTS;
constexpr long long kCLRRTS = CLRRTS;
constexpr long long kCE_RXOVER = CE_RXOVER;
constexpr long long kCE_OVERRUN = CE_OVERRUN;
constexpr long long kCE_RXPARITY = CE_RXPARITY;
constexpr long long kCE_FRAME = CE_FRAME;
constexpr long long kCE_BREAK = CE_BREAK;
constexpr long long kNOPARITY = NOPARITY;
constexpr long long kODDPARITY = ODDPARITY;
constexpr long long kEVENPARITY = EVENPARITY;
constexpr long long kMARKPARITY = MARKPARITY;
constexpr long long kSPACEPARITY = SPACEPARITY;
constexpr long long kONESTOPBIT = ONESTOPBIT;
constexpr long long kONE5STOPBITS = ONE5STOPBITS;
constexpr long long kTWOSTOPBITS = TWOSTOPBITS;
constexpr long long kDLL_PROCESS_ATTACH = DLL_PROCESS_ATTACH;
constexpr long long kTHREAD_PRIORITY_ERROR_RETURN = THREAD_PRIORITY_ERROR_RETURN;
constexpr long long kTHREAD_PRIORITY_TIME_CRITICAL = THREAD_PRIORITY_TIME_CRITICAL;
}  // namespace desktop
#undef GENERIC_READ
#undef GENERIC_WRITE
#undef OPEN_EXISTING
#undef MAXDWORD
#undef PURGE_TXABORT
#undef PURGE_RXABORT
#undef PURGE_TXCLEAR
#undef PURGE_RXCLEAR
#undef SETRTS
#undef CLRRTS
#undef CE_RXOVER
#undef CE_OVERRUN
#undef CE_RXPARITY
#undef CE_FRAME
#undef CE_BREAK
#undef NOPARITY
#undef ODDPARITY
#undef EVENPARITY
#undef MARKPARITY
#undef SPACEPARITY
#undef ONESTOPBIT
#undef ONE5STOPBITS
#undef TWOSTOPBITS
#undef DLL_PROCESS_ATTACH
#undef THREAD_PRIORITY_ERROR_RETURN
#undef THREAD_PRIORITY_TIME_CRITICAL
#undef THREAD_PRIORITY_IDLE
#undef INVALID_HANDLE_VALUE

#define TARNIX_COREDLL_VALUES_ONLY
#include "platform/wince/coredll.h"

namespace ce = tarnix::wince;

namespace {

// The structures: the same size and every field at the same place.
static_assert(sizeof(ce::DCB) == sizeof(::DCB));
static_assert(offsetof(ce::DCB, BaudRate) == offsetof(::DCB, BaudRate));
static_assert(offsetof(ce::DCB, wReserved) == offsetof(::DCB, wReserved));
static_assert(offsetof(ce::DCB, XonLim) == offsetof(::DCB, XonLim));
static_assert(offsetof(ce::DCB, XoffLim) == offsetof(::DCB, XoffLim));
static_assert(offsetof(ce::DCB, ByteSize) == offsetof(::DCB, ByteSize));
static_assert(offsetof(ce::DCB, Parity) == offsetof(::DCB, Parity));
static_assert(offsetof(ce::DCB, StopBits) == offsetof(::DCB, StopBits));
static_assert(offsetof(ce::DCB, XonChar) == offsetof(::DCB, XonChar));
static_assert(offsetof(ce::DCB, XoffChar) == offsetof(::DCB, XoffChar));
static_assert(offsetof(ce::DCB, ErrorChar) == offsetof(::DCB, ErrorChar));
static_assert(offsetof(ce::DCB, EofChar) == offsetof(::DCB, EofChar));
static_assert(offsetof(ce::DCB, EvtChar) == offsetof(::DCB, EvtChar));
static_assert(offsetof(ce::DCB, wReserved1) == offsetof(::DCB, wReserved1));
// The flag bits lie between BaudRate and wReserved.
static_assert(offsetof(ce::DCB, flags) == offsetof(::DCB, BaudRate) + sizeof(DWORD));
static_assert(offsetof(::DCB, wReserved) == offsetof(::DCB, BaudRate) + 2 * sizeof(DWORD));

static_assert(sizeof(ce::COMMTIMEOUTS) == sizeof(::COMMTIMEOUTS));
static_assert(offsetof(ce::COMMTIMEOUTS, ReadIntervalTimeout) ==
              offsetof(::COMMTIMEOUTS, ReadIntervalTimeout));
static_assert(offsetof(ce::COMMTIMEOUTS, ReadTotalTimeoutMultiplier) ==
              offsetof(::COMMTIMEOUTS, ReadTotalTimeoutMultiplier));
static_assert(offsetof(ce::COMMTIMEOUTS, ReadTotalTimeoutConstant) ==
              offsetof(::COMMTIMEOUTS, ReadTotalTimeoutConstant));
static_assert(offsetof(ce::COMMTIMEOUTS, WriteTotalTimeoutMultiplier) ==
              offsetof(::COMMTIMEOUTS, WriteTotalTimeoutMultiplier));
static_assert(offsetof(ce::COMMTIMEOUTS, WriteTotalTimeoutConstant) ==
              offsetof(::COMMTIMEOUTS, WriteTotalTimeoutConstant));

static_assert(sizeof(ce::COMSTAT) == sizeof(::COMSTAT));
static_assert(offsetof(ce::COMSTAT, cbInQue) == offsetof(::COMSTAT, cbInQue));
static_assert(offsetof(ce::COMSTAT, cbOutQue) == offsetof(::COMSTAT, cbOutQue));

// The constants both systems give the same value.
static_assert(ce::GENERIC_READ == desktop::kGENERIC_READ &&
              ce::GENERIC_WRITE == desktop::kGENERIC_WRITE);
static_assert(ce::OPEN_EXISTING == desktop::kOPEN_EXISTING && ce::MAXDWORD == desktop::kMAXDWORD);
static_assert(ce::PURGE_TXABORT == desktop::kPURGE_TXABORT &&
              ce::PURGE_RXABORT == desktop::kPURGE_RXABORT &&
              ce::PURGE_TXCLEAR == desktop::kPURGE_TXCLEAR &&
              ce::PURGE_RXCLEAR == desktop::kPURGE_RXCLEAR);
static_assert(ce::SETRTS == desktop::kSETRTS && ce::CLRRTS == desktop::kCLRRTS);
static_assert(ce::CE_RXOVER == desktop::kCE_RXOVER && ce::CE_OVERRUN == desktop::kCE_OVERRUN &&
              ce::CE_RXPARITY == desktop::kCE_RXPARITY && ce::CE_FRAME == desktop::kCE_FRAME &&
              ce::CE_BREAK == desktop::kCE_BREAK);
static_assert(ce::NOPARITY == desktop::kNOPARITY && ce::ODDPARITY == desktop::kODDPARITY &&
              ce::EVENPARITY == desktop::kEVENPARITY && ce::MARKPARITY == desktop::kMARKPARITY &&
              ce::SPACEPARITY == desktop::kSPACEPARITY);
static_assert(ce::ONESTOPBIT == desktop::kONESTOPBIT &&
              ce::ONE5STOPBITS == desktop::kONE5STOPBITS &&
              ce::TWOSTOPBITS == desktop::kTWOSTOPBITS);
static_assert(ce::DLL_PROCESS_ATTACH == desktop::kDLL_PROCESS_ATTACH);
static_assert(ce::THREAD_PRIORITY_ERROR_RETURN == desktop::kTHREAD_PRIORITY_ERROR_RETURN);

// Where the systems differ: eight levels counting down from 0, and pseudo-handles above
// the system's handle base instead of the desktop's -1 and -2.
static_assert(ce::THREAD_PRIORITY_TIME_CRITICAL == 0 && ce::THREAD_PRIORITY_IDLE == 7);
static_assert(desktop::kTHREAD_PRIORITY_TIME_CRITICAL != ce::THREAD_PRIORITY_TIME_CRITICAL);
static_assert(ce::kCurrentThread == 65 && ce::kCurrentProcess == 66);

}  // namespace
