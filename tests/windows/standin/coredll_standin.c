/* SPDX-License-Identifier: MIT */
/* The stand-in COREDLL.dll for the tests under wine (never shipped): the functions of
 * src/platform/wince/coredll.def with the C calling convention, each carried out with the
 * desktop's KERNEL32 and msvcrt (see coredll_standin.h for what it records and refuses).
 * Each is defined here as ce_NAME and exported as NAME (coredll_standin.def, generated
 * from coredll.def), so the desktop's own declarations of the same names stay usable.
 * Built as C against msvcrt directly: the C runtime calls are msvcrt's own. */
#define TARNIX_BUILDING_STANDIN
#include "coredll_standin.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

enum { kCurrentThread = 1 + 64, kCurrentProcess = 2 + 64, kErrorReturn = 0x7FFFFFFF };
enum { kStackRing = 4096, kLowestLevel = 7 };

static StandinCall g_log[STANDIN_LOG_SIZE];
static size_t g_logged;
static uintptr_t g_stack[kStackRing];
static int g_stack_function[kStackRing];
static size_t g_stacked;
static int g_start_level = kLowestLevel;
static int g_level = kLowestLevel;
static StandinGetLevel g_get_level;
static StandinSetLevel g_set_level;
static StandinTicks g_ticks;
static StandinHeapRefusal g_refuse_heap;
static const StandinSerialRoute* g_route;
/* A routed port's handle: a value no object of the desktop has. */
static const uintptr_t kRoutedHandle = 0x7FFF0000u;

/* One counter per function of the .def, by name. */
static const char* const kNames[] = {"GetTickCount",
                                     "GetThreadPriority",
                                     "SetThreadPriority",
                                     "TerminateProcess",
                                     "CreateFileW",
                                     "CloseHandle",
                                     "ReadFile",
                                     "WriteFile",
                                     "FlushFileBuffers",
                                     "GetCommState",
                                     "SetCommState",
                                     "GetCommTimeouts",
                                     "SetCommTimeouts",
                                     "ClearCommBreak",
                                     "ClearCommError",
                                     "SetupComm",
                                     "PurgeComm",
                                     "EscapeCommFunction",
                                     "malloc",
                                     "realloc",
                                     "fopen",
                                     "fclose",
                                     "fflush",
                                     "vfprintf",
                                     "_vsnprintf",
                                     "_getstdfilex",
                                     "memcpy",
                                     "memmove",
                                     "strlen"};
enum { kFunctions = sizeof kNames / sizeof kNames[0] };
static unsigned long g_calls[kFunctions];

/* Counts a call and keeps the caller's stack pointer: `frame` is the stand-in function's
 * frame, 8 bytes below the caller's stack pointer (the return address and the saved
 * frame pointer lie between). */
static void enter(int function, void* frame) {
  ++g_calls[function];
  g_stack[g_stacked % kStackRing] = (uintptr_t)frame + 8;
  g_stack_function[g_stacked % kStackRing] = function;
  ++g_stacked;
}
#define ENTER(i) enter((i), __builtin_frame_address(0))

static void record(const char* name, uintptr_t a0, uintptr_t a1) {
  StandinCall* c = &g_log[g_logged % STANDIN_LOG_SIZE];
  snprintf(c->name, sizeof c->name, "%s", name);
  c->arg0 = a0;
  c->arg1 = a1;
  ++g_logged;
  char path[MAX_PATH];
  DWORD n = GetEnvironmentVariableA("TARNIX_STANDIN_RECORD", path, sizeof path);
  if (n == 0 || n >= sizeof path) return;
  FILE* f = fopen(path, "ab");
  if (f == NULL) return;
  fprintf(f, "%s %lu %lu\n", name, (unsigned long)a0, (unsigned long)a1);
  fclose(f);
}

/* --- The test side ------------------------------------------------------------------- */

void standin_Reset(void) {
  g_logged = 0;
  g_stacked = 0;
  memset(g_calls, 0, sizeof g_calls);
  g_level = g_start_level;
}
size_t standin_LogCount(void) {
  return g_logged < STANDIN_LOG_SIZE ? g_logged : STANDIN_LOG_SIZE;
}
bool standin_LogGet(size_t index, StandinCall* call) {
  size_t kept = standin_LogCount();
  if (call == NULL || index >= kept) return false;
  *call = g_log[(g_logged - kept + index) % STANDIN_LOG_SIZE];
  return true;
}
unsigned long standin_CallCount(const char* name) {
  for (int i = 0; name != NULL && i < kFunctions; ++i)
    if (strcmp(kNames[i], name) == 0) return g_calls[i];
  return 0;
}
size_t standin_CallerStack(const char* name, uintptr_t* out, size_t count) {
  int function = -1;
  for (int i = 0; name != NULL && i < kFunctions; ++i)
    if (strcmp(kNames[i], name) == 0) function = i;
  if (out == NULL || function < 0) return 0;
  size_t kept = g_stacked < kStackRing ? g_stacked : kStackRing;
  size_t found = 0;
  /* The newest first, then turned round. */
  for (size_t i = 1; i <= kept && found < count; ++i) {
    size_t at = (g_stacked - i) % kStackRing;
    if (g_stack_function[at] == function) out[found++] = g_stack[at];
  }
  for (size_t i = 0; i < found / 2; ++i) {
    uintptr_t t = out[i];
    out[i] = out[found - 1 - i];
    out[found - 1 - i] = t;
  }
  return found;
}
void standin_SetStartLevel(int level) {
  g_start_level = level;
  g_level = level;
}
void standin_SetPrioritySource(StandinGetLevel get, StandinSetLevel set) {
  g_get_level = get;
  g_set_level = set;
}
void standin_SetTickSource(StandinTicks ticks) {
  g_ticks = ticks;
}
void standin_SetHeapRefusal(StandinHeapRefusal refuse) {
  g_refuse_heap = refuse;
}
void standin_SetSerialRoute(const StandinSerialRoute* route) {
  g_route = route;
}

/* --- Time and threads ---------------------------------------------------------------- */

DWORD __cdecl ce_GetTickCount(void) {
  ENTER(0);
  return g_ticks != NULL ? g_ticks() : GetTickCount();
}

int __cdecl ce_GetThreadPriority(HANDLE thread) {
  ENTER(1);
  record("GetThreadPriority", (uintptr_t)thread, 0);
  if ((uintptr_t)thread != kCurrentThread) return kErrorReturn;
  return g_get_level != NULL ? g_get_level() : g_level;
}

BOOL __cdecl ce_SetThreadPriority(HANDLE thread, int level) {
  ENTER(2);
  record("SetThreadPriority", (uintptr_t)thread, (uintptr_t)level);
  if ((uintptr_t)thread != kCurrentThread) return FALSE;
  if (g_set_level != NULL) return g_set_level(level);
  if (level < 0 || level > kLowestLevel) return FALSE; /* no such level */
  g_level = level;
  return TRUE;
}

BOOL __cdecl ce_TerminateProcess(HANDLE process, DWORD code) {
  ENTER(3);
  record("TerminateProcess", (uintptr_t)process, code);
  if ((uintptr_t)process != kCurrentProcess) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TerminateProcess(GetCurrentProcess(), code);
}

/* --- Files and the serial driver ------------------------------------------------------ */

/* 0..3 for "COM1:".."COM4:", -1 for any other name. */
static int machine_port(const wchar_t* name) {
  if (name == NULL || wcslen(name) != 5 || wcsncmp(name, L"COM", 3) != 0 || name[4] != L':')
    return -1;
  return name[3] >= L'1' && name[3] <= L'4' ? name[3] - L'1' : -1;
}

/* The port of a routed handle, -1 for a handle of the desktop. */
static int routed(HANDLE h) {
  uintptr_t v = (uintptr_t)h;
  return g_route != NULL && v >= kRoutedHandle && v < kRoutedHandle + 4 ? (int)(v - kRoutedHandle)
                                                                        : -1;
}

HANDLE __cdecl ce_CreateFileW(const wchar_t* name, DWORD access, DWORD share, void* security,
                              DWORD disposition, DWORD flags, HANDLE template_file) {
  ENTER(4);
  int port = machine_port(name);
  if (port >= 0) {
    if (g_route != NULL && g_route->open(port)) return (HANDLE)(kRoutedHandle + (uintptr_t)port);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  return CreateFileW(name, access, share, (SECURITY_ATTRIBUTES*)security, disposition, flags,
                     template_file);
}
BOOL __cdecl ce_CloseHandle(HANDLE h) {
  ENTER(5);
  int port = routed(h);
  return port >= 0 ? g_route->close(port) : CloseHandle(h);
}
BOOL __cdecl ce_ReadFile(HANDLE h, void* buf, DWORD size, DWORD* done, void* overlapped) {
  ENTER(6);
  int port = routed(h);
  if (port >= 0) return g_route->read(port, buf, size, (uint32_t*)done);
  return ReadFile(h, buf, size, done, (OVERLAPPED*)overlapped);
}
BOOL __cdecl ce_WriteFile(HANDLE h, const void* buf, DWORD size, DWORD* done, void* overlapped) {
  ENTER(7);
  int port = routed(h);
  if (port >= 0) return g_route->write(port, buf, size, (uint32_t*)done);
  return WriteFile(h, buf, size, done, (OVERLAPPED*)overlapped);
}
BOOL __cdecl ce_FlushFileBuffers(HANDLE h) {
  ENTER(8);
  int port = routed(h);
  return port >= 0 ? g_route->flush(port) : FlushFileBuffers(h);
}
BOOL __cdecl ce_GetCommState(HANDLE h, DCB* dcb) {
  ENTER(9);
  int port = routed(h);
  return port >= 0 ? g_route->get_state(port, dcb) : GetCommState(h, dcb);
}
BOOL __cdecl ce_SetCommState(HANDLE h, DCB* dcb) {
  ENTER(10);
  int port = routed(h);
  return port >= 0 ? g_route->set_state(port, dcb) : SetCommState(h, dcb);
}
BOOL __cdecl ce_GetCommTimeouts(HANDLE h, COMMTIMEOUTS* t) {
  ENTER(11);
  int port = routed(h);
  return port >= 0 ? g_route->get_timeouts(port, t) : GetCommTimeouts(h, t);
}
BOOL __cdecl ce_SetCommTimeouts(HANDLE h, COMMTIMEOUTS* t) {
  ENTER(12);
  int port = routed(h);
  return port >= 0 ? g_route->set_timeouts(port, t) : SetCommTimeouts(h, t);
}
BOOL __cdecl ce_ClearCommBreak(HANDLE h) {
  ENTER(13);
  int port = routed(h);
  return port >= 0 ? g_route->clear_break(port) : ClearCommBreak(h);
}
BOOL __cdecl ce_ClearCommError(HANDLE h, DWORD* errors, COMSTAT* stat) {
  ENTER(14);
  int port = routed(h);
  if (port >= 0) return g_route->clear_error(port, (uint32_t*)errors, stat);
  return ClearCommError(h, errors, stat);
}
BOOL __cdecl ce_SetupComm(HANDLE h, DWORD in_queue, DWORD out_queue) {
  ENTER(15);
  int port = routed(h);
  return port >= 0 ? g_route->setup(port, in_queue, out_queue) : SetupComm(h, in_queue, out_queue);
}
BOOL __cdecl ce_PurgeComm(HANDLE h, DWORD flags) {
  ENTER(16);
  int port = routed(h);
  return port >= 0 ? g_route->purge(port, flags) : PurgeComm(h, flags);
}
BOOL __cdecl ce_EscapeCommFunction(HANDLE h, DWORD function) {
  ENTER(17);
  int port = routed(h);
  return port >= 0 ? g_route->escape(port, function) : EscapeCommFunction(h, function);
}

/* --- C runtime ----------------------------------------------------------------------- */

void* __cdecl ce_malloc(size_t size) {
  ENTER(18);
  return g_refuse_heap != NULL && g_refuse_heap() ? NULL : malloc(size);
}
void* __cdecl ce_realloc(void* p, size_t size) {
  ENTER(19);
  return g_refuse_heap != NULL && g_refuse_heap() ? NULL : realloc(p, size);
}
FILE* __cdecl ce_fopen(const char* path, const char* mode) {
  ENTER(20);
  return fopen(path, mode);
}
int __cdecl ce_fclose(FILE* f) {
  ENTER(21);
  return fclose(f);
}
int __cdecl ce_fflush(FILE* f) {
  ENTER(22);
  return fflush(f);
}
int __cdecl ce_vfprintf(FILE* f, const char* fmt, va_list ap) {
  ENTER(23);
  return vfprintf(f, fmt, ap);
}
int __cdecl ce__vsnprintf(char* buf, size_t size, const char* fmt, va_list ap) {
  ENTER(24);
  return _vsnprintf(buf, size, fmt, ap);
}
FILE* __cdecl ce__getstdfilex(int which) {
  ENTER(25);
  record("_getstdfilex", (uintptr_t)which, 0);
  switch (which) {
    case 0:
      return stdin;
    case 1:
      return stdout;
    case 2:
      return stderr;
    default:
      return NULL;
  }
}
void* __cdecl ce_memcpy(void* to, const void* from, size_t n) {
  ENTER(26);
  return memcpy(to, from, n);
}
void* __cdecl ce_memmove(void* to, const void* from, size_t n) {
  ENTER(27);
  return memmove(to, from, n);
}
size_t __cdecl ce_strlen(const char* s) {
  ENTER(28);
  return strlen(s);
}
