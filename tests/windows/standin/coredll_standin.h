/* SPDX-License-Identifier: MIT */
/* The test side of the stand-in COREDLL.dll (tests only, never shipped). The stand-in
 * exports the functions of src/platform/wince/coredll.def with the C calling convention
 * and carries them out with the desktop's KERNEL32 and msvcrt. What a test needs to see
 * or steer is here:
 *
 * - Every call is counted, and the caller's stack pointer at the call is kept: calls made
 *   one after another from one place of the library must all find it at the same spot.
 * - _getstdfilex, TerminateProcess and the priority calls are logged with their
 *   arguments. When the environment names a file in TARNIX_STANDIN_RECORD they are also
 *   appended to it, one line each ("TerminateProcess 66 2"), so a test sees what a
 *   process did that ended through them.
 * - TerminateProcess ends the calling process only for the pseudo-handle of the current
 *   process (66); every other handle is refused.
 * - The priority calls accept only the pseudo-handle of the current thread (65) and the
 *   eight levels 0..7; the stand-in holds the level itself (the desktop counts its levels
 *   the other way), starting at the level standin_SetStartLevel gives (7 unless told).
 * - CreateFileW refuses "COM1:" to "COM4:" unless a test routes them: wine links them to
 *   the machine's own serial ports, which no test touches. Tests of the system's serial
 *   driver use wine's links of other numbers.
 * - A test can give the tick count and the priority a source of its own (the simulated
 *   board's virtual time, its thread stand-in), and the serial calls a route of their own
 *   (the simulated board's serial driver). */
#ifndef TARNIX_COREDLL_STANDIN_H
#define TARNIX_COREDLL_STANDIN_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef TARNIX_BUILDING_STANDIN
#define TARNIX_STANDIN_API __declspec(dllexport)
#else
#define TARNIX_STANDIN_API __declspec(dllimport)
#endif

enum { STANDIN_LOG_SIZE = 64 };

/* One logged call of _getstdfilex, TerminateProcess, GetThreadPriority or
 * SetThreadPriority: its name and its integer arguments (handles as numbers). */
typedef struct {
  char name[24];
  uintptr_t arg0;
  uintptr_t arg1;
} StandinCall;

TARNIX_STANDIN_API void standin_Reset(void); /* log, counts and start level */
TARNIX_STANDIN_API size_t standin_LogCount(void);
TARNIX_STANDIN_API bool standin_LogGet(size_t index, StandinCall* call);
/* Calls of one function so far (any function of the .def), 0 for an unknown name. */
TARNIX_STANDIN_API unsigned long standin_CallCount(const char* name);
/* The caller's stack pointer at the last `count` calls of one function, oldest first;
 * returns how many were copied. The stand-in keeps the last 4096 calls of all. */
TARNIX_STANDIN_API size_t standin_CallerStack(const char* name, uintptr_t* out, size_t count);

TARNIX_STANDIN_API void standin_SetStartLevel(int level);
typedef int (*StandinGetLevel)(void);
typedef bool (*StandinSetLevel)(int level);
TARNIX_STANDIN_API void standin_SetPrioritySource(StandinGetLevel get, StandinSetLevel set);
typedef uint32_t (*StandinTicks)(void);
TARNIX_STANDIN_API void standin_SetTickSource(StandinTicks ticks);
/* While `refuse` says so, malloc and realloc give null. */
typedef bool (*StandinHeapRefusal)(void);
TARNIX_STANDIN_API void standin_SetHeapRefusal(StandinHeapRefusal refuse);

/* A serial driver for "COM1:" to "COM4:" (port 0 to 3), with the system's calls'
 * arguments and results; the structures are the system's DCB, COMMTIMEOUTS and COMSTAT.
 * open gives false when the port does not open. */
typedef struct {
  bool (*open)(int port);
  int (*close)(int port);
  int (*read)(int port, void* buf, uint32_t size, uint32_t* done);
  int (*write)(int port, const void* buf, uint32_t size, uint32_t* done);
  int (*flush)(int port);
  int (*get_state)(int port, void* dcb);
  int (*set_state)(int port, const void* dcb);
  int (*get_timeouts)(int port, void* timeouts);
  int (*set_timeouts)(int port, const void* timeouts);
  int (*clear_break)(int port);
  int (*clear_error)(int port, uint32_t* errors, void* stat);
  int (*setup)(int port, uint32_t in_queue, uint32_t out_queue);
  int (*purge)(int port, uint32_t flags);
  int (*escape)(int port, uint32_t function);
} StandinSerialRoute;
/* Null: no route, the four names are refused again. */
TARNIX_STANDIN_API void standin_SetSerialRoute(const StandinSerialRoute* route);

#ifdef __cplusplus
}
#endif

#endif /* TARNIX_COREDLL_STANDIN_H */
