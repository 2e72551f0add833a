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

/* Port I/O. */
uint8_t io_inpb(uint16_t port);
void io_outpb(uint16_t port, uint8_t value);
uint16_t io_inpw(uint16_t port);
void io_outpw(uint16_t port, uint16_t value);
uint32_t io_inpdw(uint16_t port);
void io_outpdw(uint16_t port, uint32_t value);

/* PCI configuration space, mechanism #1 addresses. */
uint8_t io_inpcib(uint32_t addr);
uint16_t io_inpciw(uint32_t addr);
uint32_t io_inpcidw(uint32_t addr);
void io_outpcib(uint32_t addr, uint8_t value);
void io_outpciw(uint32_t addr, uint16_t value);
void io_outpcidw(uint32_t addr, uint32_t value);

/* North bridge (bus 0, device 0, function 0) by register index. */
uint8_t read_nb_regb(uint8_t idx);
uint16_t read_nb_regw(uint8_t idx);
uint32_t read_nb_reg(uint8_t idx);
void write_nb_regb(uint8_t idx, uint8_t value);
void write_nb_regw(uint8_t idx, uint16_t value);
void write_nb_reg(uint8_t idx, uint32_t value);

/* South bridge (bus 0, device 7, function 0) by register index. */
uint8_t read_sb_regb(uint8_t idx);
uint16_t read_sb_regw(uint8_t idx);
uint32_t read_sb_reg(uint8_t idx);
void write_sb_regb(uint8_t idx, uint8_t value);
void write_sb_regw(uint8_t idx, uint16_t value);
void write_sb_reg(uint8_t idx, uint32_t value);

/* Nestable interrupt masking: only the outermost io_EnableIRQ unmasks. */
void io_DisableIRQ(void);
void io_EnableIRQ(void);
/* Non-zero selects the fast ISA bus timing, zero the normal one. */
void io_SetISASpeed(int fast);

/* I/O sections. io_Init hands out the lowest free section number (the first opening
 * checks the board and takes port access), or -1 with the error slot set; io_Close gives
 * a section back and the last one gives port access back. io_init and io_close are the
 * same for one section kept by the library. */
int io_Init(void);
void io_Close(int section);
bool io_InUse(void);
bool io_init(void);
void io_close(void);

/* Processor identification (one of the CPU_ codes) and the clocks in MHz read at the
 * first opening. */
int io_CpuID(void);
uint32_t io_GetCPUCLK(void);
uint32_t io_GetDRAMCLK(void);

#ifdef __cplusplus
}
#endif

#endif /* TARNIX_IO_H */
