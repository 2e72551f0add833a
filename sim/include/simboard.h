/* SPDX-License-Identifier: MIT */
/* The Tarnix board simulator: build and reset the simulated board, choose its
 * processor and clocks, look at and change its registers, and control virtual time.
 *
 * A program linked with the simulator variant of the library (libtarnix_sim) runs on
 * this board without any change. A fresh board is built on first use; simboard_Reset
 * builds a new one at power-on state. */
#ifndef TARNIX_SIMBOARD_H
#define TARNIX_SIMBOARD_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* --- Board --------------------------------------------------------------------------- */
/* Replaces the board with a new one at power-on state: registers, devices, virtual time
 * (back to 0), logs, faults and traces (a running trace is stopped and its file closed)
 * of every simulated part, and the allocation fault. The library's own state is not the
 * board's: close the modules a program opened before resetting under it. */
void simboard_Reset(void);
/* Loads the identification registers of a CPU code (0, 10, 21, 22, 23, 24, 30, 33): what
 * io_CpuID then finds. False, changing nothing, for other codes. The power-on board has
 * code 21. */
bool simboard_SetCpuModel(int code);
/* The CPU code the board was last given (21 at power-on). */
int simboard_GetCpuModel(void);
/* Clock fields of north-bridge register 0x60: DRAM field (bits 10..8), CPU field (4..0).
 * Power-on: DRAM field 3 (266 MHz), CPU field 9. */
void simboard_SetClockFields(unsigned dram_field, unsigned cpu_field);
/* The clock the simulated processor runs at, in MHz, as the clock fields and CPU code
 * give it; it sets the time-stamp counter's rate. */
uint32_t simboard_GetCpuMHz(void);
/* The DRAM clock in MHz the DRAM field gives (266 at power-on). */
uint32_t simboard_GetDramMHz(void);
/* Makes the platform heap refuse (or grant again) every allocation: mem_alloc and
 * mem_realloc then end the process. Off after every reset. */
void simboard_FailAllocations(bool fail);

/* Guest errors: what the program did that the board's hardware would ignore or refuse
 * (an access at an offset where a block has no register, a write that tries to change
 * read-only bits, a configuration data access with the enable bit clear). The real
 * board drops such accesses silently; the simulator counts them and keeps the text of
 * the first 64 since reset or the last clear. GuestError gives null past those. */
/* How many guest errors since reset or the last clear (all of them, not only the first
 * 64). */
size_t simboard_GuestErrorCount(void);
/* The text of guest error `index` (0 the first), valid until the next clear or reset. */
const char* simboard_GuestError(size_t index);
/* Forgets the guest errors: the count starts again at 0. */
void simboard_GuestErrorsClear(void);

/* --- PCI configuration space ----------------------------------------------------------- */
/* Direct access by mechanism #1 address (bus, device, function, register and byte);
 * no port cycles, no virtual time. Poke ignores read-only fields. A missing function
 * peeks as all ones. Width 1, 2 or 4 bytes; Peek returns the value in the low bits. */
uint32_t simpci_Peek(uint32_t addr, unsigned width);
void simpci_Poke(uint32_t addr, unsigned width, uint32_t value);

/* --- I/O ports ------------------------------------------------------------------------- */
/* Direct access: no cost, not logged. Width 1, 2 or 4; any other width peeks as all ones
 * and pokes nothing (the same holds for simpci_Peek and simpci_Poke). */
uint32_t simport_Peek(uint16_t port, unsigned width);
void simport_Poke(uint16_t port, unsigned width, uint32_t value);

/* One port access of the program: when (virtual ns), which port, the width in bytes,
 * the direction and the value read or written. */
typedef struct SIM_PortAccess {
  uint64_t time_ns;
  uint16_t port;
  uint8_t width;
  bool write;
  uint32_t value;
} SIM_PortAccess;

/* Log of the program's port accesses (off by default; direct Peek and Poke are not
 * logged). Enable starts or stops logging; Clear empties the log. The log keeps the first
 * 1048576 accesses after a clear and counts no more. LogGet copies entry `index` (0 the
 * oldest) to *out: false for an index past the end or a null out. */
void simport_LogEnable(bool on);
void simport_LogClear(void);
size_t simport_LogCount(void);
bool simport_LogGet(size_t index, SIM_PortAccess* out);
/* Accesses to ports no simulated device claims, since reset. */
unsigned long simport_UnclaimedCount(void);

/* --- Virtual time ---------------------------------------------------------------------- */
/* Virtual nanoseconds since reset. Time moves with the program's port accesses and clock
 * reads (simtime_SetCosts) and with simtime_Advance; every device runs on it. */
uint64_t simtime_Now(void);
/* Moves virtual time on by `ns`, running everything due meanwhile. False (time stays)
 * for an advance that would take virtual time past 2^62 ns, so time can always move on. */
bool simtime_Advance(uint64_t ns);
/* Virtual nanoseconds charged per port access and per clock or time-stamp read. A port
 * access may cost nothing (for tests that time things by simtime_Advance); a clock read
 * costs at least 1 ns, so a program's timed wait always ends. False, and the costs stay,
 * for a clock cost of 0 or a cost above one second. */
bool simtime_SetCosts(uint64_t port_ns, uint64_t clock_ns);
/* timer_nowtime reads (ms since reset + offset) modulo 2^32. */
void simtime_SetMsOffset(uint32_t offset_ms);
/* Pacing: virtual time never runs behind wall time (for interactive programs). Off after
 * every reset. */
void simtime_SetPacing(bool on);
/* Idle skip, on after every reset: while the program only polls values that cannot
 * change before a known time, virtual time moves on to that time instead of being spent
 * one access at a time. Results, wire edges and traces are the same either way; only
 * runs of identical polls get shorter. A loop that reads no clock is skipped only toward
 * a change that is certain to come: one that would have given up first, after a count
 * of polls shorter than the wait, sees the change instead. Off, every poll costs its
 * access. */
void simtime_SetIdleSkip(bool on);
/* Whether idle skip is on. */
bool simtime_IdleSkip(void);

#ifdef __cplusplus
}
#endif

#endif /* TARNIX_SIMBOARD_H */
