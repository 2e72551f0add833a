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
 * nothing. */
#ifndef TARNIX_I2CDX_H
#define TARNIX_I2CDX_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* South bridge: I/O base and interrupt routing of both modules. */
void i2c_SetBaseAddress(uint32_t base);
uint32_t i2c_SetDefaultBaseAddress(void);
void i2c_SetIRQ(int irq0, int irq1);

/* Module control. */
bool i2c_Reset(int dev);
void i2c_EnableNoiseFilter(int dev);
void i2c_DisableNoiseFilter(int dev);
void i2c_EnableStandardHSM(int dev);
void i2c_DisableStandardHSM(int dev);
void i2c_EnableINT(int dev, uint8_t mask);
void i2c_DisableINT(int dev, uint8_t mask);
void i2c_SetCLKREG(int dev, int fastMode, uint8_t div1, uint8_t div2m1);

/* Status register. */
uint8_t i2c_ReadStatREG(int dev);
void i2c_ClearSTAT(int dev, uint8_t mask);
int i2c_IsMaster(int dev);
int i2c_CheckBusBusy(int dev);
int i2cmaster_CheckARLoss(int dev);
int i2cmaster_CheckAckErr(int dev);
int i2c_CheckTXDone(int dev);
int i2c_CheckRXRdy(int dev);
int i2cslave_CheckSlaveWREQ(int dev);
void i2cmaster_ClearARLoss(int dev);
void i2cmaster_ClearAckErr(int dev);
void i2c_ClearTXDone(int dev);
void i2c_ClearRXRdy(int dev);
void i2cslave_ClearSlaveWREQ(int dev);

/* Control register bits. */
void i2cmaster_SetStopBit(int dev);
int i2cmaster_CheckStopBit(int dev);
void i2cslave_EnableACK(int dev);
void i2cslave_EnableNAK(int dev);

/* Address and data registers. */
void i2cmaster_WriteAddrREG(int dev, uint8_t addr, uint8_t rwbit);
void i2cslave_SetAddr(int dev, uint8_t addr);
void i2c_WriteDataREG(int dev, uint8_t value);
uint8_t i2c_ReadDataREG(int dev);

#ifdef __cplusplus
}
#endif

#endif /* TARNIX_I2CDX_H */
