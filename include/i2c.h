/* SPDX-License-Identifier: MIT */
/* Tarnix I2C service: opening and closing (hardware controllers or software I2C on the
 * module pins), bit-rate setting, master transactions with a per-module state machine,
 * slave mode, whole-buffer transfers on module 0 and the per-module wrapper family.
 *
 * Module numbers are 0 and 1. A call with any other module number records error 630
 * ("I2C module %d doesn't exist"), touches no port and returns its failure value. */
#ifndef TARNIX_I2C_H
#define TARNIX_I2C_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "i2cdx.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Module state codes. */
#define I2C_STATE_OFF 0x00
#define I2C_STATE_IDLE 0x10
#define I2C_STATE_MASTER_TX 0x20
#define I2C_STATE_MASTER_RX_START 0x30
#define I2C_STATE_MASTER_RX 0x31
#define I2C_STATE_MASTER_RX_LAST 0x32
#define I2C_STATE_SLAVE_LISTEN 0x40
#define I2C_STATE_SLAVE_TX_REQ 0x41
#define I2C_STATE_SLAVE_RX_READY 0x42

/* Speed modes of i2c_SetSpeed. */
#define I2C_SPEED_STANDARD 0
#define I2C_SPEED_FAST 1
#define I2C_SPEED_HIGH 2
#define I2C_SPEED_AUTO 3

/* Software I2C mode that makes a repeated start a stop, a clock pulse and a start. */
#define I2CSW_RESTART_BY_STOP 0x20

/* Longest software I2C step delay, in microseconds: about 50 bits per second. A longer
 * step would stretch one transfer over seconds and hold SCL low past the clock-low
 * time-out of SMBus devices (25 ms). i2c_InitSW and i2c_InitSW2 refuse a longer delay
 * with error 630 ("software I2C step delay %lu us is above the maximum of %lu us") and
 * open nothing. */
#define I2CSW_MAX_DELAY 10000u

/* Results of i2cslave_Listen (0xFFFF: usage error). */
#define I2C_LISTEN_REFUSED 0
#define I2C_LISTEN_BEGUN 1
#define I2C_LISTEN_DONE 2
#define I2C_LISTEN_PENDING 3
#define I2C_LISTEN_TX_REQUEST 4
#define I2C_LISTEN_RX_READY 5

/* Failure value of the byte reads (i2cmaster_Read1/ReadLast/ReadN, i2cslave_Read). */
#define I2C_READ_FAILED 0xFFFFu

/* --- Opening, closing, speed and the reset pin ------------------------------------------
 *
 * Opening frees a bus that a device still holds: while the pins are still GPIO pins (the
 * hardware opening hands them to the controller afterwards), SDA read low with SCL high
 * gets up to nine clocks, each ending in a stop attempt, until the device lets go. A
 * free bus gets no clock. A bus that stays stuck does not fail the opening; the first
 * start reports it.
 *
 * Every board version carries module 0 only: the openings enable module 0 at most, and a
 * module left closed refuses every transaction call with a 630 error. Every opening
 * takes an I/O section (io_Init, io.h), so it may also fail with that call's errors (101,
 * 102, 103, 800); the board version must be set before. */

/* Opens the library on the hardware controllers. baseaddr is the I/O base of the modules,
 * or 0xFFFF for the base the firmware programmed (0xFB00 when it programmed none);
 * usedmodule is a mask of the modules to enable (bit 0 module 0; bit 1 is ignored, see
 * above); i2c0irq is module 0's interrupt routing code (i2c_SetIRQ); i2c1irq is ignored
 * (module 1 gets 0). Each enabled module is reset, its interrupts disabled and flags
 * cleared, the noise filter and high-speed mode switched off, the bit rate set to 100 kHz,
 * its slave address set to 0x7F with acknowledges on, and its pins given to the
 * controller. Returns true when open. Fails with:
 *   600 "I2C lib was already opened"      the library is open (hardware or software)
 *   630 "I2C base address 0x%lX would put the I2C registers past port 0xFFFF"
 *   630 "I2C base address 0x%lX would put the I2C registers over the PCI configuration
 *        ports 0xCF8-0xCFF"               a base other than 0xFFFF the registers cannot
 *                                         use; checked before anything is opened or
 *                                         written
 *   602 "can't reset the I2C modules"     a module did not come out of reset; the library
 *                                         is closed again
 *   the errors of io_Init. */
bool i2c_Init2(unsigned int baseaddr, int usedmodule, int i2c0irq, int i2c1irq);

/* i2c_Init2(0xFFFF, 1, irq, 0): module 0 on the firmware's base, at 100 kHz. */
bool i2c_Initialize(int irq);

/* i2c_Initialize(0), then, only if that succeeded, i2c_SetSpeed(0, mode, bps). True when
 * both succeed; a failing speed call leaves the library open. */
bool i2c_Init(int mode, uint32_t bps);

/* Closes the library, opened by any of the openings: each enabled module's pins get back
 * the function, direction and level they had before opening, and the I/O section is given
 * back. Does nothing when the library is not open. */
void i2c_Close(void);

/* True while the library is open, on the controllers or as software I2C. */
bool i2c_InUse(void);

/* Sets the bit rate of module `dev` to the rate of the controller's divisors (33 MHz /
 * (div1 x div2), div1 10..255, div2 1..128) nearest to `bps`; bps 0 takes the slowest.
 * mode I2C_SPEED_STANDARD, I2C_SPEED_FAST or I2C_SPEED_HIGH selects the timing (high
 * speed: every start sends the high-speed master code first); I2C_SPEED_AUTO chooses
 * standard up to 100000 bit/s, fast up to 400000 and high above. Returns the rate set, in
 * bit/s. A software I2C bus keeps the step delay it was opened with. Fails, returning
 * 0xFFFFFFFF and changing nothing, with 630 "can only set I2C's speed when it
 * is idle" on a module that is closed or inside a transaction, or 630 for a bad module. */
uint32_t i2c_SetSpeed(int dev, int mode, uint32_t bps);

/* Drive the I2C devices' reset line (GPIO port 2 bit 7, made an output) high (Set) or low
 * (Clear). Only board versions 50 and 110 have the line; on the others these do nothing.
 * They need no opening and record no error. */
void i2c_SetResetPin(void);
void i2c_ClearResetPin(void);

/* --- Software I2C -----------------------------------------------------------------------
 * The library drives a module's two pins (GPIO port 3 bits 4 and 5 for module 0, 6 and 7
 * for module 1) itself, open-drain, waiting the step delay (microseconds) after each step
 * of the waveform; a bit takes two steps, so the delay sets the bit rate. The master
 * calls and the whole-buffer transfers work as on the controller; slave mode has no
 * software form. SCL is never read back: devices cannot stretch the clock. A swmode other
 * than 0 selects software I2C for the module; I2CSW_RESTART_BY_STOP also makes each
 * repeated start a stop, a clock pulse and a start. */

/* Opens the library for software I2C with a mode and step delay per module; usedmodule as
 * for i2c_Init2 (module 0 at most). Leaves both lines of each enabled module released.
 * Fails with 600 "I2C lib was already opened", with 630 "software I2C step delay %lu us
 * is above the maximum of %lu us" for either delay above I2CSW_MAX_DELAY (nothing is
 * opened), or with the errors of io_Init. A swmode of 0 enables the module in hardware
 * mode without opening its controller: pass a non-zero mode. */
bool i2c_InitSW2(int usedmodule, int swmode0, uint32_t delay0, int swmode1, uint32_t delay1);

/* i2c_InitSW2(1, swmode, delay, swmode, 0): module 0 as software I2C. */
bool i2c_InitSW(int swmode, uint32_t delay);

/* The same as i2c_Close. */
void i2c_CloseSW(void);

/* --- Master transactions ---------------------------------------------------------------
 *
 * The library must be open with the module enabled. A transaction is a start
 * (i2cmaster_Start), bytes written (i2cmaster_Write, the last with i2cmaster_WriteLast) or
 * read (i2cmaster_Read1, the second-last with secondLast true, the last with
 * i2cmaster_ReadLast), and ends with a stop or, when i2cmaster_SetRestart was called
 * inside it, with a repeated start that opens the next transaction. The counted forms
 * (StartN, WriteN, ReadN, SetRestartN) take the byte count up front and choose the right
 * call for each byte.
 *
 * Addresses are 7-bit: an address above 0x7F is refused with error 630 ("I2C address
 * 0x%02X is above 0x7F") before the bus is touched, by i2cmaster_Start, i2cmaster_StartN,
 * i2cmaster_SetRestart, the transfers and wrappers built on them, and by
 * i2cmaster_WriteAddrREG and i2cslave_SetAddr. A count below 1 is refused by
 * i2cmaster_StartN and i2cmaster_SetRestartN alike (630, "the number of bytes to
 * read/write must > 0"), changing nothing. Any non-zero rwbit means read.
 *
 * A hardware start first clears what an earlier transaction left: a stop request that
 * never completed resets the module (its settings are written back), and stale
 * arbitration, acknowledge, transmit and receive flags are cleared. A software start
 * checks that both lines read high once released; otherwise it fails with error 621
 * ("I2C%d bus is stuck: %s held low", with "SDA is", "SCL is" or "SCL and SDA are"),
 * leaving both lines released.
 *
 * Bus errors, from every call that moves a byte (the module is idle again afterwards, and
 * no stop is sent):
 *   621 "arbitration loss for I2C bus"        another master won the bus
 *   622 "receive no ACK after transmitting"   the device did not acknowledge the address
 *                                             or a byte written
 *   620 "I2C%d module doesn't respond"        the controller did not finish the byte
 *                                             within 500 ms (the next start resets it)
 *   620 "I2C%d module isn't in Master Mode"   the controller left master mode
 *   620 "fail to stop the transaction"        the stop did not complete within 500 ms
 *   620 "fail to reset I2C module %d"         the reset before a start failed */

/* Starts a transaction: a start and the address byte addr << 1 | rwbit, on the controller
 * (after the high-speed master code in high-speed mode) or in software. True when the
 * device acknowledged; the module then writes (rwbit 0) or reads. Fails with 630 "can't
 * start a transaction because I2C%d isn't idle" (closed module or one inside a
 * transaction), 630 "can't start a transaction in Slave state" (the controller is not in
 * master mode), 630 for an address above 0x7F, or a bus error. */
bool i2cmaster_Start(int dev, uint8_t addr, uint8_t rwbit);

/* Writes one byte inside a writing transaction, not the last. True when the device
 * acknowledged it. Fails with 630 "must start a correct transaction before writing data"
 * when the module is not writing, or a bus error. */
bool i2cmaster_Write(int dev, uint8_t val);

/* Writes the last byte of a writing transaction, then sends the stop, or the repeated
 * start set by i2cmaster_SetRestart (after which the next transaction is open). Fails as
 * i2cmaster_Write does, or when the stop or repeated start fails (a bus error). */
bool i2cmaster_WriteLast(int dev, uint8_t val);

/* Reads one byte of a reading transaction and acknowledges it; secondLast true marks the
 * second-last byte (on the controller the stop or repeated start is armed with it), after
 * which only i2cmaster_ReadLast may follow. Returns the byte 0..255, or I2C_READ_FAILED
 * with 630 "call i2cmaster_ReadLast() to read the last byte" (after a second-last read),
 * 630 "must start a correct transaction before reading data" (the module is not reading),
 * or a bus error. A one-byte read is i2cmaster_ReadLast alone. */
unsigned int i2cmaster_Read1(int dev, bool secondLast);

/* Reads the last byte of a reading transaction without acknowledging it, then sends the
 * stop or the repeated start set by i2cmaster_SetRestart. Returns the byte, or
 * I2C_READ_FAILED with 630 "set Second-Last-Read before calling i2cmaster_ReadLast()" (a
 * read of several bytes whose second-last was not marked), 630 "must start a correct
 * transaction before reading data", or a bus error. */
unsigned int i2cmaster_ReadLast(int dev);

/* Asks for a repeated start to `addr` in direction rwbit in place of the stop that would
 * end the current transaction: right after i2cmaster_Start for a read, or anywhere in a
 * write before its last byte. Touches no bus. Fails with 630 "wrong time to call
 * i2cmaster_SetRestart()" at any other time, or 630 for an address above 0x7F. */
bool i2cmaster_SetRestart(int dev, uint8_t addr, uint8_t rwbit);

/* i2cmaster_Start for a transaction of `count` bytes (1 or more), to be moved with
 * i2cmaster_WriteN or i2cmaster_ReadN. Fails with 630 "the number of bytes to read/write
 * must > 0" for a count below 1 (nothing sent), or as i2cmaster_Start. */
bool i2cmaster_StartN(int dev, uint8_t addr, uint8_t rwbit, int count);

/* Writes the next byte of a counted write: i2cmaster_Write, or i2cmaster_WriteLast for the
 * last one. True, doing nothing, when no counted byte is left. Fails as those do (the
 * count is then dropped). */
bool i2cmaster_WriteN(int dev, uint8_t val);

/* Reads the next byte of a counted read with the right call for its place. Returns the
 * byte, 0 when no counted byte is left (nothing read), or I2C_READ_FAILED with the
 * error of the read (the count is then dropped). */
unsigned int i2cmaster_ReadN(int dev);

/* Asks for a repeated start to the current transaction's address in direction rwbit,
 * opening a counted transaction of `count` bytes. Fails with 630 "the number of bytes to
 * read/write must > 0" for a count below 1, or as i2cmaster_SetRestart. */
bool i2cmaster_SetRestartN(int dev, uint8_t rwbit, int count);

/* --- Slave mode -------------------------------------------------------------------------
 * On the controller only (a module opened with i2c_Init2 and left idle). The module
 * answers at the address set with i2cslave_SetAddr (0x7F after opening). */

/* Polls slave mode. On an idle module it begins listening (I2C_LISTEN_BEGUN), or answers
 * I2C_LISTEN_REFUSED when the controller is in master mode. While listening it reports a
 * byte received (I2C_LISTEN_RX_READY: read it with i2cslave_Read), a remote master's
 * request for a byte (I2C_LISTEN_TX_REQUEST: answer with i2cslave_Write), the end of the
 * remote master's transaction (I2C_LISTEN_DONE: the module is idle again, its flags
 * cleared) or nothing yet (I2C_LISTEN_PENDING). Returns 0xFFFF with 630 "must enable the
 * I2C module first" (module closed), 630 "must deal with the salve read/write request" (a
 * request reported is not yet answered), 630 "can't use i2cslave_Listen() when I2C master
 * is working" (a master transaction is open), or 630 for a bad module. */
int i2cslave_Listen(int dev);

/* Takes the byte reported by I2C_LISTEN_RX_READY and releases the remote master; the
 * module listens again. Returns the byte, or I2C_READ_FAILED with 630 "slave must read
 * data only when data is ready". */
unsigned int i2cslave_Read(int dev);

/* Sends `val` to the remote master after I2C_LISTEN_TX_REQUEST and waits up to 500 ms for
 * it to go out; the module listens again. Fails with 630 "slave must write data only when
 * being requested", or 620 "the I2C module doesn't respond" when the byte did not go out
 * (the module is then idle). */
bool i2cslave_Write(int dev, uint8_t val);

/* --- Whole-buffer transfers on module 0 -------------------------------------------------
 * The library must be open with module 0 enabled and idle. Each is one counted
 * transaction with a stop at its end; a failing step's error is recorded, and after a bus
 * error module 0 is idle again. Bytes already stored in buf stay there when a later step
 * fails. A null buffer with a positive size is refused with error 630 ("%s() receives a
 * NULL buffer", naming the function) before anything reaches the bus; a size below 1 with
 * 630 "the number of bytes to read/write must > 0". */

/* Writes the `size` bytes of buf to the device at addr. */
bool i2c_Send(uint8_t addr, const uint8_t* buf, int size);

/* Reads `size` bytes from the device at addr into buf. */
bool i2c_Receive(uint8_t addr, uint8_t* buf, int size);

/* A register read: writes the `csize` bytes of cmd to the device at addr, then, after a
 * repeated start to it, reads `size` bytes into buf. Both sizes must be at least 1. */
bool i2c_SensorReadEX(uint8_t addr, const uint8_t* cmd, int csize, uint8_t* buf, int size);

/* i2c_SensorReadEX with the single command byte cmd. */
bool i2c_SensorRead(uint8_t addr, uint8_t cmd, uint8_t* buf, int size);

/* --- Per-module wrappers ----------------------------------------------------------------
 * i2c0<name>(...) and i2c1<name>(...) are the general call with module 0 or 1 put first,
 * the other arguments in the same order, and the general call's result and errors:
 * i2c0_X(...) is i2c_X(0, ...), i2c0master_X(...) is i2cmaster_X(0, ...) and
 * i2c0slave_X(...) is i2cslave_X(0, ...). Module 1 is never enabled on this board, so its
 * transaction wrappers fail as for a closed module. */
/* Speed and module control: i2c_SetSpeed, i2c_Reset, the noise filter and high-speed
 * mode switches, the interrupt enables and the clock registers (i2cdx.h). */
uint32_t i2c0_SetSpeed(int mode, uint32_t bps);
uint32_t i2c1_SetSpeed(int mode, uint32_t bps);
bool i2c0_Reset(void);
bool i2c1_Reset(void);
void i2c0_EnableNoiseFilter(void);
void i2c1_EnableNoiseFilter(void);
void i2c0_DisableNoiseFilter(void);
void i2c1_DisableNoiseFilter(void);
void i2c0_EnableStandardHSM(void);
void i2c1_EnableStandardHSM(void);
void i2c0_DisableStandardHSM(void);
void i2c1_DisableStandardHSM(void);
void i2c0_EnableINT(uint8_t mask);
void i2c1_EnableINT(uint8_t mask);
void i2c0_DisableINT(uint8_t mask);
void i2c1_DisableINT(uint8_t mask);
void i2c0_SetCLKREG(int fastMode, uint8_t div1, uint8_t div2m1);
void i2c1_SetCLKREG(int fastMode, uint8_t div1, uint8_t div2m1);

/* Status and data registers (i2cdx.h). */
void i2c0_ClearSTAT(uint8_t mask);
void i2c1_ClearSTAT(uint8_t mask);
uint8_t i2c0_ReadStatREG(void);
uint8_t i2c1_ReadStatREG(void);
int i2c0_IsMaster(void);
int i2c1_IsMaster(void);
int i2c0_CheckBusBusy(void);
int i2c1_CheckBusBusy(void);
int i2c0_CheckTXDone(void);
int i2c1_CheckTXDone(void);
void i2c0_ClearTXDone(void);
void i2c1_ClearTXDone(void);
int i2c0_CheckRXRdy(void);
int i2c1_CheckRXRdy(void);
void i2c0_ClearRXRdy(void);
void i2c1_ClearRXRdy(void);
void i2c0_WriteDataREG(uint8_t val);
void i2c1_WriteDataREG(uint8_t val);
uint8_t i2c0_ReadDataREG(void);
uint8_t i2c1_ReadDataREG(void);

/* Master transactions. i2c0master_Read is i2cmaster_Read1(0, false) and
 * i2c0master_ReadSecondLast is i2cmaster_Read1(0, true); i2c1 alike with module 1. */
bool i2c0master_Start(uint8_t addr, uint8_t rwbit);
bool i2c1master_Start(uint8_t addr, uint8_t rwbit);
bool i2c0master_Write(uint8_t val);
bool i2c1master_Write(uint8_t val);
bool i2c0master_WriteLast(uint8_t val);
bool i2c1master_WriteLast(uint8_t val);
unsigned int i2c0master_Read(void);
unsigned int i2c1master_Read(void);
unsigned int i2c0master_ReadSecondLast(void);
unsigned int i2c1master_ReadSecondLast(void);
unsigned int i2c0master_ReadLast(void);
unsigned int i2c1master_ReadLast(void);
bool i2c0master_StartN(uint8_t addr, uint8_t rwbit, int count);
bool i2c1master_StartN(uint8_t addr, uint8_t rwbit, int count);
bool i2c0master_WriteN(uint8_t val);
bool i2c1master_WriteN(uint8_t val);
unsigned int i2c0master_ReadN(void);
unsigned int i2c1master_ReadN(void);
bool i2c0master_SetRestart(uint8_t addr, uint8_t rwbit);
bool i2c1master_SetRestart(uint8_t addr, uint8_t rwbit);
bool i2c0master_SetRestartN(uint8_t rwbit, int count);
bool i2c1master_SetRestartN(uint8_t rwbit, int count);

/* Master register bits (i2cdx.h). */
void i2c0master_SetStopBit(void);
void i2c1master_SetStopBit(void);
int i2c0master_CheckStopBit(void);
int i2c1master_CheckStopBit(void);
int i2c0master_CheckARLoss(void);
int i2c1master_CheckARLoss(void);
void i2c0master_ClearARLoss(void);
void i2c1master_ClearARLoss(void);
int i2c0master_CheckAckErr(void);
int i2c1master_CheckAckErr(void);
void i2c0master_ClearAckErr(void);
void i2c1master_ClearAckErr(void);
void i2c0master_WriteAddrREG(uint8_t addr, uint8_t rwbit);
void i2c1master_WriteAddrREG(uint8_t addr, uint8_t rwbit);

/* Slave mode and its register bits. */
int i2c0slave_Listen(void);
int i2c1slave_Listen(void);
unsigned int i2c0slave_Read(void);
unsigned int i2c1slave_Read(void);
bool i2c0slave_Write(uint8_t val);
bool i2c1slave_Write(uint8_t val);
void i2c0slave_EnableACK(void);
void i2c1slave_EnableACK(void);
void i2c0slave_EnableNAK(void);
void i2c1slave_EnableNAK(void);
void i2c0slave_SetAddr(uint8_t addr);
void i2c1slave_SetAddr(uint8_t addr);
int i2c0slave_CheckSlaveWREQ(void);
int i2c1slave_CheckSlaveWREQ(void);
void i2c0slave_ClearSlaveWREQ(void);
void i2c1slave_ClearSlaveWREQ(void);

/* The wrappers as a table, one entry per pair: X(result, name suffix, parameters,
 * general function, its arguments), `dev` in the arguments being the wrapper's module
 * number. The library defines the wrappers from it, and code that goes over every wrapper
 * (tests, bindings) may expand it with a macro of its own. */
#define TARNIX_I2C_WRAPPERS(X)                                                              \
  X(uint32_t, _SetSpeed, (int mode, uint32_t bps), i2c_SetSpeed, (dev, mode, bps))          \
  X(bool, _Reset, (void), i2c_Reset, (dev))                                                 \
  X(void, _EnableNoiseFilter, (void), i2c_EnableNoiseFilter, (dev))                         \
  X(void, _DisableNoiseFilter, (void), i2c_DisableNoiseFilter, (dev))                       \
  X(void, _EnableStandardHSM, (void), i2c_EnableStandardHSM, (dev))                         \
  X(void, _DisableStandardHSM, (void), i2c_DisableStandardHSM, (dev))                       \
  X(void, _EnableINT, (uint8_t mask), i2c_EnableINT, (dev, mask))                           \
  X(void, _DisableINT, (uint8_t mask), i2c_DisableINT, (dev, mask))                         \
  X(void, _SetCLKREG, (int fastMode, uint8_t div1, uint8_t div2m1), i2c_SetCLKREG,          \
    (dev, fastMode, div1, div2m1))                                                          \
  X(void, _ClearSTAT, (uint8_t mask), i2c_ClearSTAT, (dev, mask))                           \
  X(uint8_t, _ReadStatREG, (void), i2c_ReadStatREG, (dev))                                  \
  X(int, _IsMaster, (void), i2c_IsMaster, (dev))                                            \
  X(int, _CheckBusBusy, (void), i2c_CheckBusBusy, (dev))                                    \
  X(int, _CheckTXDone, (void), i2c_CheckTXDone, (dev))                                      \
  X(void, _ClearTXDone, (void), i2c_ClearTXDone, (dev))                                     \
  X(int, _CheckRXRdy, (void), i2c_CheckRXRdy, (dev))                                        \
  X(void, _ClearRXRdy, (void), i2c_ClearRXRdy, (dev))                                       \
  X(void, _WriteDataREG, (uint8_t val), i2c_WriteDataREG, (dev, val))                       \
  X(uint8_t, _ReadDataREG, (void), i2c_ReadDataREG, (dev))                                  \
  X(bool, master_Start, (uint8_t addr, uint8_t rwbit), i2cmaster_Start, (dev, addr, rwbit)) \
  X(bool, master_Write, (uint8_t val), i2cmaster_Write, (dev, val))                         \
  X(bool, master_WriteLast, (uint8_t val), i2cmaster_WriteLast, (dev, val))                 \
  X(unsigned int, master_Read, (void), i2cmaster_Read1, (dev, false))                       \
  X(unsigned int, master_ReadSecondLast, (void), i2cmaster_Read1, (dev, true))              \
  X(unsigned int, master_ReadLast, (void), i2cmaster_ReadLast, (dev))                       \
  X(bool, master_StartN, (uint8_t addr, uint8_t rwbit, int count), i2cmaster_StartN,        \
    (dev, addr, rwbit, count))                                                              \
  X(bool, master_WriteN, (uint8_t val), i2cmaster_WriteN, (dev, val))                       \
  X(unsigned int, master_ReadN, (void), i2cmaster_ReadN, (dev))                             \
  X(bool, master_SetRestart, (uint8_t addr, uint8_t rwbit), i2cmaster_SetRestart,           \
    (dev, addr, rwbit))                                                                     \
  X(bool, master_SetRestartN, (uint8_t rwbit, int count), i2cmaster_SetRestartN,            \
    (dev, rwbit, count))                                                                    \
  X(void, master_SetStopBit, (void), i2cmaster_SetStopBit, (dev))                           \
  X(int, master_CheckStopBit, (void), i2cmaster_CheckStopBit, (dev))                        \
  X(int, master_CheckARLoss, (void), i2cmaster_CheckARLoss, (dev))                          \
  X(void, master_ClearARLoss, (void), i2cmaster_ClearARLoss, (dev))                         \
  X(int, master_CheckAckErr, (void), i2cmaster_CheckAckErr, (dev))                          \
  X(void, master_ClearAckErr, (void), i2cmaster_ClearAckErr, (dev))                         \
  X(void, master_WriteAddrREG, (uint8_t addr, uint8_t rwbit), i2cmaster_WriteAddrREG,       \
    (dev, addr, rwbit))                                                                     \
  X(int, slave_Listen, (void), i2cslave_Listen, (dev))                                      \
  X(unsigned int, slave_Read, (void), i2cslave_Read, (dev))                                 \
  X(bool, slave_Write, (uint8_t val), i2cslave_Write, (dev, val))                           \
  X(void, slave_EnableACK, (void), i2cslave_EnableACK, (dev))                               \
  X(void, slave_EnableNAK, (void), i2cslave_EnableNAK, (dev))                               \
  X(void, slave_SetAddr, (uint8_t addr), i2cslave_SetAddr, (dev, addr))                     \
  X(int, slave_CheckSlaveWREQ, (void), i2cslave_CheckSlaveWREQ, (dev))                      \
  X(void, slave_ClearSlaveWREQ, (void), i2cslave_ClearSlaveWREQ, (dev))

#ifdef __cplusplus
}
#endif

#endif /* TARNIX_I2C_H */
