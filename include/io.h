/* SPDX-License-Identifier: MIT */
/* Tarnix hardware access: port I/O, PCI configuration cycles, bridge registers,
 * nestable interrupt masking, I/O sections, CPU identification and clocks. */
#ifndef TARNIX_IO_H
#define TARNIX_IO_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* CPU codes returned by io_CpuID. */
#define CPU_UNRECOGNIZED 0
#define CPU_QZR1 10
#define CPU_QZR2_V1 21
#define CPU_QZR2_V2 22
#define CPU_QZR2_V3 23
#define CPU_QZR2_OTHER 24
#define CPU_QZR3 30
#define CPU_QZR5 33

/* --- Port I/O ----------------------------------------------------------------------------
 * Reads and writes of x86 I/O ports in byte, word and doubleword width. They record no
 * error on the board and need no opening on DOS and Windows CE. On Linux a port access
 * needs I/O permission, which the library asks for itself (ioperm, CAP_SYS_RAWIO) for
 * each thread at its first access of a block of ports, once the processor has been
 * identified as the board's: by the first I/O section (io_Init or io_init), or by the
 * first access made before any opening. On a machine that is not the board nothing is
 * touched (102 "unrecognized CPU"; a read gives all ones). Where the system refuses, the
 * call records 103 "no permission to access I/O ports" (also for a word or doubleword
 * access past port 0xFFFF) and touches nothing. */
uint8_t io_inpb(uint16_t port);
void io_outpb(uint16_t port, uint8_t value);
uint16_t io_inpw(uint16_t port);
void io_outpw(uint16_t port, uint16_t value);
uint32_t io_inpdw(uint16_t port);
void io_outpdw(uint16_t port, uint32_t value);

/* --- PCI configuration space -------------------------------------------------------------
 * Reads and writes by configuration mechanism #1 address: bit 31 enable (set it),
 * bits 23..16 bus, 15..11 device, 10..8 function, 7..2 doubleword register, 1..0 the byte
 * within it. A byte or word read returns the bits at that byte of the doubleword (a word
 * at byte 3 returns byte 3 with 0 above); a byte or word write replaces only its bits of
 * the doubleword (a word at byte 3 writes its low byte and drops the high one). Interrupts
 * are masked around each access (io_DisableIRQ). No opening is needed. On Linux the
 * cycles go through the kernel's configuration file of each device: a read needs no
 * permission (a function that is not there, and the bytes the kernel hides from a process
 * without CAP_SYS_ADMIN, read as all ones); a write is made only on the board (else 102,
 * as for the ports) and needs root or CAP_DAC_OVERRIDE, else it records 103 "no
 * permission to write PCI configuration space" and writes nothing. */
uint8_t io_inpcib(uint32_t addr);
uint16_t io_inpciw(uint32_t addr);
uint32_t io_inpcidw(uint32_t addr);
void io_outpcib(uint32_t addr, uint8_t value);
void io_outpciw(uint32_t addr, uint16_t value);
void io_outpcidw(uint32_t addr, uint32_t value);

/* --- Bridge registers --------------------------------------------------------------------
 * Short forms of the configuration calls above for the north bridge (bus 0, device 0,
 * function 0: address 0x80000000) and the south bridge (bus 0, device 7, function 0:
 * 0x80003800), by register index 0..255: read_nb_regb(idx) is io_inpcib(0x80000000 +
 * idx), read_nb_regw the word, read_nb_reg the doubleword, write_nb_regb/regw/reg the
 * writes; the read_sb_ and write_sb_ forms alike at 0x80003800. Results and failures are
 * those of the configuration calls. A read-modify-write made of two of them is not
 * protected as a pair. */
uint8_t read_nb_regb(uint8_t idx);
uint16_t read_nb_regw(uint8_t idx);
uint32_t read_nb_reg(uint8_t idx);
void write_nb_regb(uint8_t idx, uint8_t value);
void write_nb_regw(uint8_t idx, uint16_t value);
void write_nb_reg(uint8_t idx, uint32_t value);

uint8_t read_sb_regb(uint8_t idx);
uint16_t read_sb_regw(uint8_t idx);
uint32_t read_sb_reg(uint8_t idx);
void write_sb_regb(uint8_t idx, uint8_t value);
void write_sb_regw(uint8_t idx, uint16_t value);
void write_sb_reg(uint8_t idx, uint32_t value);

/* --- Interrupt masking and the ISA bus ---------------------------------------------------
 * Nestable: io_DisableIRQ masks the processor's interrupts at the outermost call and counts
 * the depth; io_EnableIRQ counts down (never below 0) and unmasks when the count is 0,
 * also when nothing was masked, so the outermost call always leaves interrupts enabled.
 * Where a program cannot mask interrupts (Windows CE, Linux user space) both only count.
 * Never fail. */
void io_DisableIRQ(void);
void io_EnableIRQ(void);

/* Non-zero selects the fast ISA bus timing, zero the normal one (bit 17 of south-bridge
 * register 0xC0, the other bits kept). Fails as the bridge calls do. */
void io_SetISASpeed(int fast);

/* --- I/O sections ------------------------------------------------------------------------
 * A section is a numbered claim on hardware access (0..127); every module opening takes
 * one and its closing gives it back. The first section opened while none is open checks
 * the board: the processor must be CPU_QZR2_V1, _V2 or _V3 and fit the board version
 * (tarnix_SetVTVer, common.h, before), port access is taken (Linux: ioperm, which needs
 * CAP_SYS_RAWIO) and the CPU and DRAM clocks are read. */

/* Opens a section and returns the lowest free number, or -1 with:
 *   101 "no free I/O section is available"        all 128 are open
 *   102 "unrecognized CPU"                        the processor is not one of the three
 *   103 "no permission to read PCI configuration space"
 *                                                 Linux: the system showed only the
 *                                                 configuration header (CAP_SYS_ADMIN
 *                                                 needed to identify the processor)
 *   800 "unmatched Vantrel version"               the processor does not fit the version
 *   103 "no permission to access I/O ports"       Linux: port access refused
 * After a failure nothing stays open. */
int io_Init(void);

/* Gives section `section` back; closing the last open one gives port access back, and the
 * next io_Init checks the board again. Does nothing for a section that is not open or a
 * number outside 0..127. */
void io_Close(int section);

/* True while at least one section is open. */
bool io_InUse(void);

/* For programs that use the port, configuration and bridge calls directly: io_init opens
 * one section kept by the library (true when it is held; a second call keeps the same one)
 * with io_Init's failures; io_close gives it back (nothing when it is not held). */
bool io_init(void);
void io_close(void);

/* --- Processor identification and clocks ------------------------------------------------ */

/* The processor's CPU_ code, read from the bridges' signature and revisions at every call
 * (nothing cached); CPU_UNRECOGNIZED for an unknown signature. Needs no opening and
 * records no error. */
int io_CpuID(void);

/* The CPU and DRAM clocks in MHz, read from north-bridge register 0x60 at the first
 * opening; before it, the presets 1000 and 300. A CPU clock field without a clock keeps
 * the clock known before, so the CPU clock is never 0. Never fail. */
uint32_t io_GetCPUCLK(void);
uint32_t io_GetDRAMCLK(void);

#ifdef __cplusplus
}
#endif

#endif /* TARNIX_IO_H */
