/* SPDX-License-Identifier: MIT */
/* Tarnix I2C register layer: the I/O base of the two I2C controller modules in the south
 * bridge, interrupt routing, module reset and every register field of a module.
 *
 * Every call takes the module number `dev` (0 or 1) first, except the three south-bridge
 * calls. A module number other than 0 or 1 is refused: the call records error 630
 * ("I2C module %d doesn't exist"), touches no port and returns its failure value
 * (false, 0 for register reads and bit tests).
 *
 * Addresses are 7-bit: i2cmaster_WriteAddrREG and i2cslave_SetAddr refuse an address
 * above 0x7F with error 630 ("I2C address 0x%02X is above 0x7F") and write nothing.
 * i2c_SetBaseAddress refuses a base whose 16 ports of both modules would run past port
 * 0xFFFF or cover the PCI configuration ports 0xCF8-0xCFF (error 630) and writes
 * nothing.
 *
 * This layer keeps no state of its own beyond the base it addresses the modules at, and
 * checks nothing about opening. i2c_Init2, i2c_Initialize and i2c_Init (i2c.h) open the
 * library and set the base; a program that drives the registers without them opens an I/O
 * section first (io_init, io.h) and sets the base itself (i2c_SetBaseAddress or
 * i2c_SetDefaultBaseAddress). Until then module 0 is addressed at 0xFB00 and module 1 at
 * 0xFB08. Register changes are unguarded read-modify-writes: a module in a master
 * transaction of i2c.h should be left to it. */
#ifndef TARNIX_I2CDX_H
#define TARNIX_I2CDX_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* --- South bridge: I/O base and interrupt routing of both modules ----------------------- */

/* Programs `base` (bits 15..4; the bridge decodes the base with bits 3..0 clear) as module
 * 0's I/O base in south-bridge register 0xD4, marks it programmed, and addresses module 0
 * at `base` and module 1 at base + 8 from now on. A base that would put the registers past
 * port 0xFFFF or over 0xCF8-0xCFF is refused with 630 ("I2C base address 0x%lX would put
 * the I2C registers past port 0xFFFF" or "... over the PCI configuration ports
 * 0xCF8-0xCFF"): nothing is written and the modules stay where they were. */
void i2c_SetBaseAddress(uint32_t base);

/* Takes the base the south bridge decodes now (register 0xD4 bits 15..4) and addresses the
 * modules there. Returns that base; 0 when none is decoded (the modules are then addressed
 * at 0 and 8, and i2c_Init2 falls back to 0xFB00). Never fails. */
uint32_t i2c_SetDefaultBaseAddress(void);

/* Routes module 0's interrupt to routing code irq0 and module 1's to irq1 (4 bits each, in
 * bits 19..16 and 23..20 of south-bridge register 0xD4); the other bits stay. The library
 * installs no interrupt handler. Never fails. */
void i2c_SetIRQ(int irq0, int irq1);

/* --- Module control ----------------------------------------------------------------------- */

/* Resets module `dev`: sets the reset bit, waits up to 500 ms for the module to clear it,
 * then lets the module settle for 20 ms. The reset puts the module's registers back to
 * their power-on values. False with 620 "fail to reset I2C module %d" when the bit never
 * clears, or 630 for a bad module number. */
bool i2c_Reset(int dev);

/* Turn the module's input noise filter on or off, and its high-speed mode for standard
 * operation on or off. The CPU_QZR2_V1 processor has neither: there these do nothing. */
void i2c_EnableNoiseFilter(int dev);
void i2c_DisableNoiseFilter(int dev);
void i2c_EnableStandardHSM(int dev);
void i2c_DisableStandardHSM(int dev);

/* Set or clear the interrupt-enable bits `mask` (control register bits 7..2) of the
 * module. */
void i2c_EnableINT(int dev, uint8_t mask);
void i2c_DisableINT(int dev, uint8_t mask);

/* Writes the clock registers: the bit rate is 33 MHz / (div1 x (div2m1 + 1)); fastMode 1
 * selects fast-mode timing, any other value standard timing. div1 below 10 or div2m1
 * above 127 writes nothing and prints "WARNING: i2c_SetCLKREG() receives wrong clk
 * divisors!" to the log stream (no error is recorded). i2c_SetSpeed (i2c.h) picks the
 * divisors for a bit rate. */
void i2c_SetCLKREG(int dev, int fastMode, uint8_t div1, uint8_t div2m1);

/* --- Status register --------------------------------------------------------------------
 * Bits: 0 master mode, 1 bus busy, 2 slave transaction ended, 3 arbitration lost,
 * 4 acknowledge error, 5 transmit done, 6 receive ready, 7 slave write request. The flags
 * 7..2 are cleared by writing 1 to them. */

/* The whole status register; 0 for a bad module number. */
uint8_t i2c_ReadStatREG(int dev);
/* Writes `mask` to the status register: clears the flags set in mask. */
void i2c_ClearSTAT(int dev, uint8_t mask);

/* One status bit each, 1 or 0 (0 also for a bad module number, with 630): master mode,
 * bus busy, arbitration lost, acknowledge error, transmit done, receive ready and slave
 * write request. */
int i2c_IsMaster(int dev);
int i2c_CheckBusBusy(int dev);
int i2cmaster_CheckARLoss(int dev);
int i2cmaster_CheckAckErr(int dev);
int i2c_CheckTXDone(int dev);
int i2c_CheckRXRdy(int dev);
int i2cslave_CheckSlaveWREQ(int dev);

/* Clear one flag each (writing 1 to it alone): arbitration lost, acknowledge error,
 * transmit done, receive ready and slave write request. */
void i2cmaster_ClearARLoss(int dev);
void i2cmaster_ClearAckErr(int dev);
void i2c_ClearTXDone(int dev);
void i2c_ClearRXRdy(int dev);
void i2cslave_ClearSlaveWREQ(int dev);

/* --- Control register bits ---------------------------------------------------------------- */

/* Requests a stop after the current byte (control register bit 1). The module clears the
 * bit once the stop has gone out. */
void i2cmaster_SetStopBit(int dev);
/* 1 while a stop request is pending, 0 once it has completed (or for a bad module). */
int i2cmaster_CheckStopBit(int dev);

/* In slave mode, acknowledge (EnableACK) or refuse (EnableNAK) the bytes the module
 * receives (control register bit 0). */
void i2cslave_EnableACK(int dev);
void i2cslave_EnableNAK(int dev);

/* --- Address and data registers ------------------------------------------------------------ */

/* Writes the master address register with the address byte addr << 1 | direction (any
 * non-zero rwbit reads): in master mode this sends a start, or a repeated start inside a
 * transaction, and the address byte. An address above 0x7F is refused (630, nothing
 * written). i2cmaster_Start (i2c.h) is the checked way to start. */
void i2cmaster_WriteAddrREG(int dev, uint8_t addr, uint8_t rwbit);

/* Sets the 7-bit address the module answers to in slave mode (i2c_Init2 sets 0x7F). An
 * address above 0x7F is refused (630, nothing written). */
void i2cslave_SetAddr(int dev, uint8_t addr);

/* Writes the data register: in a transfer, the next byte to send. */
void i2c_WriteDataREG(int dev, uint8_t value);
/* Reads the data register: the byte last received (0 for a bad module number). In a
 * master read, reading it also lets the module receive the next byte. */
uint8_t i2c_ReadDataREG(int dev);

#ifdef __cplusplus
}
#endif

#endif /* TARNIX_I2CDX_H */
