// SPDX-License-Identifier: MIT
// What the Windows CE layer takes from COREDLL.dll, the system's one user-mode library,
// declared here with the values the system uses and not with the desktop headers':
//
// - Every system function is caller-cleans (__cdecl): the system's own headers turn
//   WINAPI into __cdecl, so a __stdcall declaration would leave the stack off by the size
//   of the arguments after each call.
// - GetCurrentThread and GetCurrentProcess are not functions of the library but constant
//   pseudo-handles.
// - Thread priorities are eight levels, 0 the highest (time-critical) to 7 (idle).
// - The standard streams are _getstdfilex(0), (1) and (2).
// - DCB, COMMTIMEOUTS and COMSTAT have the desktop layouts.
//
// Every name declared here is imported by name through the import library made from
// coredll.def, which lists exactly these functions (the C runtime functions the modules
// call through the toolchain's C headers are listed there too).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

struct _iobuf;  // the C runtime's FILE

namespace tarnix::wince {

using BOOL = int;
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using HANDLE = void*;
static_assert(sizeof(DWORD) == 4 && sizeof(HANDLE) == 4 && sizeof(wchar_t) == 2);

// --- Pseudo-handles: SH_CURTHREAD (1) and SH_CURPROC (2) above SYS_HANDLE_BASE (64) ---
inline constexpr uintptr_t kSysHandleBase = 64;
inline constexpr uintptr_t kCurrentThread = 1 + kSysHandleBase;
inline constexpr uintptr_t kCurrentProcess = 2 + kSysHandleBase;
inline HANDLE GetCurrentThread() {
  return reinterpret_cast<HANDLE>(kCurrentThread);
}
inline HANDLE GetCurrentProcess() {
  return reinterpret_cast<HANDLE>(kCurrentProcess);
}

// --- Thread priority levels -----------------------------------------------------------
inline constexpr int THREAD_PRIORITY_TIME_CRITICAL = 0;
inline constexpr int THREAD_PRIORITY_IDLE = 7;
inline constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;

// --- Entry point ----------------------------------------------------------------------
inline constexpr DWORD DLL_PROCESS_ATTACH = 1;

// --- Files and the serial driver --------------------------------------------------------
// A function, as the pseudo-handles: a pointer made from a number is no constant, and a
// variable would need a start-up initializer.
inline HANDLE INVALID_HANDLE_VALUE() {
  return reinterpret_cast<HANDLE>(~uintptr_t{0});
}
inline constexpr DWORD GENERIC_READ = 0x80000000;
inline constexpr DWORD GENERIC_WRITE = 0x40000000;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD MAXDWORD = 0xFFFFFFFF;

inline constexpr DWORD PURGE_TXABORT = 0x1;
inline constexpr DWORD PURGE_RXABORT = 0x2;
inline constexpr DWORD PURGE_TXCLEAR = 0x4;
inline constexpr DWORD PURGE_RXCLEAR = 0x8;
inline constexpr DWORD SETRTS = 3;
inline constexpr DWORD CLRRTS = 4;

// Line errors of ClearCommError.
inline constexpr DWORD CE_RXOVER = 0x1;
inline constexpr DWORD CE_OVERRUN = 0x2;
inline constexpr DWORD CE_RXPARITY = 0x4;
inline constexpr DWORD CE_FRAME = 0x8;
inline constexpr DWORD CE_BREAK = 0x10;

inline constexpr BYTE NOPARITY = 0;
inline constexpr BYTE ODDPARITY = 1;
inline constexpr BYTE EVENPARITY = 2;
inline constexpr BYTE MARKPARITY = 3;
inline constexpr BYTE SPACEPARITY = 4;
inline constexpr BYTE ONESTOPBIT = 0;
inline constexpr BYTE ONE5STOPBITS = 1;
inline constexpr BYTE TWOSTOPBITS = 2;

// The flag bits (binary mode, flow control, ...) are one DWORD after BaudRate; the layer
// handles them as a word, so they are not split into bit-fields here.
struct DCB {
  DWORD DCBlength;
  DWORD BaudRate;
  DWORD flags;
  WORD wReserved;
  WORD XonLim;
  WORD XoffLim;
  BYTE ByteSize;
  BYTE Parity;
  BYTE StopBits;
  char XonChar;
  char XoffChar;
  char ErrorChar;
  char EofChar;
  char EvtChar;
  WORD wReserved1;
};
static_assert(sizeof(DCB) == 28 && offsetof(DCB, flags) == 8 && offsetof(DCB, ByteSize) == 18);

struct COMMTIMEOUTS {
  DWORD ReadIntervalTimeout;
  DWORD ReadTotalTimeoutMultiplier;
  DWORD ReadTotalTimeoutConstant;
  DWORD WriteTotalTimeoutMultiplier;
  DWORD WriteTotalTimeoutConstant;
};
static_assert(sizeof(COMMTIMEOUTS) == 20);

struct COMSTAT {
  DWORD flags;  // the hold and EOF bits
  DWORD cbInQue;
  DWORD cbOutQue;
};
static_assert(sizeof(COMSTAT) == 12 && offsetof(COMSTAT, cbInQue) == 4);

// A translation unit that holds the desktop's declarations beside these (a test comparing
// the values) takes the values alone: the functions' C names would clash.
#ifndef TARNIX_COREDLL_VALUES_ONLY
extern "C" {

#define TARNIX_COREDLL __declspec(dllimport) __cdecl

// --- Time and threads -------------------------------------------------------------------
DWORD TARNIX_COREDLL GetTickCount(void);
int TARNIX_COREDLL GetThreadPriority(HANDLE thread);
BOOL TARNIX_COREDLL SetThreadPriority(HANDLE thread, int priority);
BOOL TARNIX_COREDLL TerminateProcess(HANDLE process, DWORD exit_code);

// --- Files and the serial driver --------------------------------------------------------
HANDLE TARNIX_COREDLL CreateFileW(const wchar_t* name, DWORD access, DWORD share, void* security,
                                  DWORD disposition, DWORD flags, HANDLE template_file);
BOOL TARNIX_COREDLL CloseHandle(HANDLE handle);
BOOL TARNIX_COREDLL ReadFile(HANDLE file, void* buf, DWORD size, DWORD* done, void* overlapped);
BOOL TARNIX_COREDLL WriteFile(HANDLE file, const void* buf, DWORD size, DWORD* done,
                              void* overlapped);
BOOL TARNIX_COREDLL FlushFileBuffers(HANDLE file);
BOOL TARNIX_COREDLL GetCommState(HANDLE port, DCB* dcb);
BOOL TARNIX_COREDLL SetCommState(HANDLE port, DCB* dcb);
BOOL TARNIX_COREDLL GetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts);
BOOL TARNIX_COREDLL SetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts);
BOOL TARNIX_COREDLL ClearCommBreak(HANDLE port);
BOOL TARNIX_COREDLL ClearCommError(HANDLE port, DWORD* errors, COMSTAT* stat);
BOOL TARNIX_COREDLL SetupComm(HANDLE port, DWORD in_queue, DWORD out_queue);
BOOL TARNIX_COREDLL PurgeComm(HANDLE port, DWORD flags);
BOOL TARNIX_COREDLL EscapeCommFunction(HANDLE port, DWORD function);

// --- C runtime --------------------------------------------------------------------------
// The standard streams: 0 input, 1 output, 2 error.
_iobuf* TARNIX_COREDLL _getstdfilex(int which);
// The toolchain's C headers keep the names vfprintf and _vsnprintf for forms of their
// own, so the system's functions are reached under names of ours, through the import
// library's call stubs.
int __cdecl coredll_vfprintf(_iobuf* stream, const char* fmt, va_list ap) __asm__("_vfprintf");
int __cdecl coredll_vsnprintf(char* buf, std::size_t size, const char* fmt,
                              va_list ap) __asm__("__vsnprintf");

#undef TARNIX_COREDLL

}  // extern "C"
#endif

}  // namespace tarnix::wince
