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

/* Opening, closing, speed and the reset pin.
 *
 * Opening frees a bus that a device still holds: while the pins are still GPIO pins (the
 * hardware opening hands them to the controller afterwards), SDA read low with SCL high
 * gets up to nine clocks, each ending in a stop attempt, until the device lets go. A
 * free bus gets no clock. A bus that stays stuck does not fail the opening; the first
 * start reports it.
 *
 * i2c_Init2 refuses, with error 630 and before anything is opened or written, a base
 * (other than 0xFFFF, the firmware's) whose 16 ports of both modules would run past port
 * 0xFFFF ("I2C base address 0x%lX would put the I2C registers past port 0xFFFF") or
 * cover the PCI configuration ports ("I2C base address 0x%lX would put the I2C registers
 * over the PCI configuration ports 0xCF8-0xCFF"); i2c_SetBaseAddress refuses them alike
 * and writes nothing. */
bool i2c_Init2(unsigned int baseaddr, int usedmodule, int i2c0irq, int i2c1irq);
bool i2c_Initialize(int irq);
bool i2c_Init(int mode, uint32_t bps);
void i2c_Close(void);
bool i2c_InUse(void);
uint32_t i2c_SetSpeed(int dev, int mode, uint32_t bps);
void i2c_SetResetPin(void);
void i2c_ClearResetPin(void);

/* Software I2C. */
bool i2c_InitSW2(int usedmodule, int swmode0, uint32_t delay0, int swmode1, uint32_t delay1);
bool i2c_InitSW(int swmode, uint32_t delay);
void i2c_CloseSW(void);

/* Master transactions.
 *
 * Addresses are 7-bit: an address above 0x7F is refused with error 630 ("I2C address
 * 0x%02X is above 0x7F") before the bus is touched, by i2cmaster_Start, i2cmaster_StartN,
 * i2cmaster_SetRestart, the transfers and wrappers built on them, and by
 * i2cmaster_WriteAddrREG and i2cslave_SetAddr. A count below 1 is refused by
 * i2cmaster_StartN and i2cmaster_SetRestartN alike (630, "the number of bytes to
 * read/write must > 0"), changing nothing.
 *
 * A hardware start first clears what an earlier transaction left: a stop request that
 * never completed resets the module (its settings are written back), and stale
 * arbitration, acknowledge, transmit and receive flags are cleared. A software start
 * checks that both lines read high once released; otherwise it fails with error 621
 * ("I2C%d bus is stuck: %s held low", with "SDA is", "SCL is" or "SCL and SDA are"),
 * leaving both lines released. */
bool i2cmaster_Start(int dev, uint8_t addr, uint8_t rwbit);
bool i2cmaster_Write(int dev, uint8_t val);
bool i2cmaster_WriteLast(int dev, uint8_t val);
unsigned int i2cmaster_Read1(int dev, bool secondLast);
unsigned int i2cmaster_ReadLast(int dev);
bool i2cmaster_SetRestart(int dev, uint8_t addr, uint8_t rwbit);
bool i2cmaster_StartN(int dev, uint8_t addr, uint8_t rwbit, int count);
bool i2cmaster_WriteN(int dev, uint8_t val);
unsigned int i2cmaster_ReadN(int dev);
bool i2cmaster_SetRestartN(int dev, uint8_t rwbit, int count);

/* Slave mode. */
int i2cslave_Listen(int dev);
unsigned int i2cslave_Read(int dev);
bool i2cslave_Write(int dev, uint8_t val);

/* Whole-buffer transfers on module 0. A null buffer with a positive size is refused with
 * error 630 ("%s() receives a NULL buffer") before anything reaches the bus. */
bool i2c_Send(uint8_t addr, const uint8_t* buf, int size);
bool i2c_Receive(uint8_t addr, uint8_t* buf, int size);
bool i2c_SensorReadEX(uint8_t addr, const uint8_t* cmd, int csize, uint8_t* buf, int size);
bool i2c_SensorRead(uint8_t addr, uint8_t cmd, uint8_t* buf, int size);

/* Per-module wrappers: i2c0<name> and i2c1<name> call the general function with module 0
 * or 1 first. One entry per wrapper: X(result, name suffix, parameters, general function,
 * its arguments); `dev` in the arguments is the wrapper's module number. */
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

#define TARNIX_I2C_DECLARE_WRAPPER(result, suffix, params, general, args) \
  result i2c0##suffix params;                                             \
  result i2c1##suffix params;
TARNIX_I2C_WRAPPERS(TARNIX_I2C_DECLARE_WRAPPER)
#undef TARNIX_I2C_DECLARE_WRAPPER

#ifdef __cplusplus
}
#endif

#endif /* TARNIX_I2C_H */
