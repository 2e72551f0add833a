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

/* Error reporting. A null format records the code with an empty message. */
void err_SetMsg(int code, const char* fmt, ...) TARNIX_PRINTF(2, 3);
int tarnix_GetErrCode(void);
const char* tarnix_GetErrMsg(void);

/* Log stream: warnings and fatal messages. A null format prints nothing. */
void errmsg(const char* fmt, ...) TARNIX_PRINTF(1, 2);
void errmsg_exit(const char* fmt, ...) TARNIX_PRINTF(1, 2) TARNIX_NORETURN;
bool err_SetLogFile(const char* path);
void err_CloseLogFile(void);

/* Board version. tarnix_CheckVTVer tells whether the processor found is the one the
 * set version carries. */
bool tarnix_SetVTVer(int ver);
int tarnix_GetVTVer(void);
bool tarnix_CheckVTVer(void);

/* Time base: milliseconds of a clock that wraps at 2^32. The delays busy-wait;
 * delay_us counts time-stamp ticks at the processor clock known from io_Init, and
 * waits of any length end on time, also those longer than the 32-bit counter's wrap. */
uint32_t timer_nowtime(void);
void delay_ms(uint32_t ms);
void delay_us(uint32_t us);

/* Allocation for applications; ends the process when memory runs out. */
void* mem_alloc(size_t size);
void* mem_realloc(void* ptr, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* TARNIX_COMMON_H */
