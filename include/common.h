/* SPDX-License-Identifier: MIT */
/* Tarnix core services: the error slot, the log stream, the board version,
 * the millisecond time base, busy-wait delays and allocation that never fails. */
#ifndef TARNIX_COMMON_H
#define TARNIX_COMMON_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define TARNIX_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#define TARNIX_NORETURN __attribute__((noreturn))
#else
#define TARNIX_PRINTF(fmt, args)
#define TARNIX_NORETURN
#endif

/* Board version codes accepted by tarnix_SetVTVer. */
#define VTVER_50 50
#define VTVER_97 97
#define VTVER_98 98
#define VTVER_99 99
#define VTVER_100 100
#define VTVER_101 101
#define VTVER_110 110

/* --- Error reporting ---------------------------------------------------------------------
 * A failing call of the library records a code and an English message in one
 * process-wide error slot, then returns its failure value (false, -1, 0xFFFF for byte
 * reads, 0x7FFF for converter results; each declaration says which). Nothing clears the
 * slot: a later success leaves the last error in place, and code 0 with an empty text
 * means no error since start. The hundreds digit names the subsystem (1 I/O sections,
 * 2 SPI, 3 PWM, 4 RC servo, 5 ADC, 6 I2C, 7 serial ports, 8 board version); several
 * texts share a code, so tell cases apart by the text. The slot is shared by all threads;
 * drive the library from one thread at a time. */

/* Records `code` and the message formatted from fmt (printf rules; cut at 511
 * characters) in the error slot. Prints nothing. A null fmt records the code with an empty
 * message. The message may quote tarnix_GetErrMsg() itself. */
void err_SetMsg(int code, const char* fmt, ...) TARNIX_PRINTF(2, 3);

/* The code of the last error recorded; 0 when none has been. */
int tarnix_GetErrCode(void);

/* The text of the last error recorded ("" when none has been). The pointer stays valid for
 * the life of the process; the text changes with the next error. */
const char* tarnix_GetErrMsg(void);

/* --- Log stream --------------------------------------------------------------------------
 * Warnings ("WARNING: %s() ...!\n") and fatal messages go to the log stream: standard
 * error at start, a file after err_SetLogFile(path), nothing after err_SetLogFile(NULL). */

/* Writes the text formatted from fmt to the log stream and flushes it; adds no newline.
 * Prints nothing when the stream is silenced or fmt is null. Records no error. */
void errmsg(const char* fmt, ...) TARNIX_PRINTF(1, 2);

/* Writes like errmsg, then ends the process with exit status 2 through the normal exit
 * (handlers registered with atexit run). Does not return, also with a null fmt. */
void errmsg_exit(const char* fmt, ...) TARNIX_PRINTF(1, 2) TARNIX_NORETURN;

/* Redirects the log stream: first closes a log file opened before (as err_CloseLogFile),
 * then, for a null path, silences the stream, or else opens `path` for writing (created,
 * or truncated) and makes it the stream. Returns false, with the stream back on standard
 * error and no error recorded, when the file cannot be opened. */
bool err_SetLogFile(const char* path);

/* Closes a log file opened by err_SetLogFile and makes standard error the log stream again
 * (this also ends a silence). */
void err_CloseLogFile(void);

/* --- Board version -----------------------------------------------------------------------
 * The model of the board the program runs on: one of the VTVER_ codes, 100 at start. Set
 * it before opening any module: the first I/O section (io_Init, io.h) checks that the
 * processor fits it, and the PWM, SPI, converter, I2C and serial modules choose pins and
 * registers by it. */

/* Sets the board version. False with 801 "unknown Vantrel version" for a code that is not
 * a VTVER_ code; the version then stays as it was. */
bool tarnix_SetVTVer(int ver);

/* The board version set (100 unless changed). */
int tarnix_GetVTVer(void);

/* Tells whether the processor found (io_CpuID) is the one the set version carries:
 * CPU_QZR2_V3 for versions 50, 101 and 110, CPU_QZR2_V1 for 97, 98, 99 and 100. False with
 * 800 "unmatched Vantrel version" otherwise. Needs no opening. */
bool tarnix_CheckVTVer(void);

/* --- Time base and delays ----------------------------------------------------------------
 * Every time-out of the library reads this clock. The delays busy-wait: they never sleep
 * or yield. */

/* Milliseconds of a clock that wraps at 2^32. Only the difference of two readings has
 * meaning, taken modulo 2^32 (now - start as uint32_t). Never fails. */
uint32_t timer_nowtime(void);

/* Returns once at least `ms` milliseconds of timer_nowtime have passed (0: at once), also
 * across the clock's wrap. */
void delay_ms(uint32_t ms);

/* Returns once at least `us` microseconds have passed (0: at once), counted in time-stamp
 * ticks at the CPU clock of io_GetCPUCLK. Before the first I/O section is opened that is
 * the preset 1000 MHz, not the processor's measured clock. Waits of any length end on
 * time, also those longer than the 32-bit counter's wrap. */
void delay_us(uint32_t us);

/* --- Allocation for applications ---------------------------------------------------------
 * The library itself allocates nothing. Free the blocks with free(). */

/* A new block of `size` bytes (a size of 0 gets a block of 1 byte); never null. When
 * memory runs out it writes "ERROR: no enough memory to allocate %zu bytes!" to the log
 * stream and ends the process with status 2 (errmsg_exit). */
void* mem_alloc(size_t size);

/* realloc(ptr, size) that never returns null: a null ptr allocates, a size of 0 keeps a
 * block of 1 byte. When memory runs out it writes "ERROR: no enough memory to reallocate
 * %zu bytes!" and ends the process with status 2. */
void* mem_realloc(void* ptr, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* TARNIX_COMMON_H */
