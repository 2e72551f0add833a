// SPDX-License-Identifier: MIT
// The per-module I2C wrappers: i2c0<name> and i2c1<name> are the general call with the
// module put first. Written by scripts/gen-wrappers.sh from the table in i2c.h
// (TARNIX_I2C_WRAPPERS); edit the table and run the script, not this file. Each pair
// names its declarations first, so a wrapper the header forgot fails the build.
#include "export.h"
#include "i2c.h"
#include "i2cdx.h"

// Binds the module number into the general I2C calls, so a caller picks a module by function name
// instead of by argument. Each function is one forwarding return: arguments go on in the same
// order after a constant 0 or 1, and the result comes back as the general call gave it. Nothing is
// checked, stored or locked here, so ranges, errors and the order of a transaction's calls are the
// business of the functions behind. The constant is a valid module number, which leaves the other
// arguments as the inputs that can be out of range.
static_assert(sizeof(&i2c0_SetSpeed) != 0 && sizeof(&i2c1_SetSpeed) != 0);
TARNIX_API uint32_t i2c0_SetSpeed(int mode, uint32_t bps) {
  return i2c_SetSpeed(0, mode, bps);
}
TARNIX_API uint32_t i2c1_SetSpeed(int mode, uint32_t bps) {
  return i2c_SetSpeed(1, mode, bps);
}
// The condition holds whenever it compiles, because a function pointer has a nonzero size. What
// does the work is the name lookup: an undeclared i2c0 or i2c1 name is an error at this point,
// before the definition below could declare it. sizeof does not evaluate its operand, so nothing
// is called, and parameter lists are not compared.
static_assert(sizeof(&i2c0_Reset) != 0 && sizeof(&i2c1_Reset) != 0);
TARNIX_API bool i2c0_Reset(void) {
  return i2c_Reset(0);
}
TARNIX_API bool i2c1_Reset(void) {
  return i2c_Reset(1);
}
static_assert(sizeof(&i2c0_EnableNoiseFilter) != 0 && sizeof(&i2c1_EnableNoiseFilter) != 0);
// Returning a void expression from a void function is legal C++ and lets void and value calls
// share one body shape. If the general call began to return a value, this line would stop
// compiling instead of dropping the value silently.
TARNIX_API void i2c0_EnableNoiseFilter(void) {
  return i2c_EnableNoiseFilter(0);
}
TARNIX_API void i2c1_EnableNoiseFilter(void) {
  return i2c_EnableNoiseFilter(1);
}
static_assert(sizeof(&i2c0_DisableNoiseFilter) != 0 && sizeof(&i2c1_DisableNoiseFilter) != 0);
TARNIX_API void i2c0_DisableNoiseFilter(void) {
  return i2c_DisableNoiseFilter(0);
}
TARNIX_API void i2c1_DisableNoiseFilter(void) {
  return i2c_DisableNoiseFilter(1);
}
// The related field in the extended control register is a disable bit (ExtHsmDisable, bit 4), so a
// set bit there means off. The noise filter has the same sense in bit 5.
static_assert(sizeof(&i2c0_EnableStandardHSM) != 0 && sizeof(&i2c1_EnableStandardHSM) != 0);
TARNIX_API void i2c0_EnableStandardHSM(void) {
  return i2c_EnableStandardHSM(0);
}
TARNIX_API void i2c1_EnableStandardHSM(void) {
  return i2c_EnableStandardHSM(1);
}
static_assert(sizeof(&i2c0_DisableStandardHSM) != 0 && sizeof(&i2c1_DisableStandardHSM) != 0);
TARNIX_API void i2c0_DisableStandardHSM(void) {
  return i2c_DisableStandardHSM(0);
}
TARNIX_API void i2c1_DisableStandardHSM(void) {
  return i2c_DisableStandardHSM(1);
}
// The mask goes on unshifted. In the control register the interrupt enables take bits 2 to 7; bits
// 0 and 1 are the NAK choice and the stop request.
static_assert(sizeof(&i2c0_EnableINT) != 0 && sizeof(&i2c1_EnableINT) != 0);
TARNIX_API void i2c0_EnableINT(uint8_t mask) {
  return i2c_EnableINT(0, mask);
}
TARNIX_API void i2c1_EnableINT(uint8_t mask) {
  return i2c_EnableINT(1, mask);
}
static_assert(sizeof(&i2c0_DisableINT) != 0 && sizeof(&i2c1_DisableINT) != 0);
TARNIX_API void i2c0_DisableINT(uint8_t mask) {
  return i2c_DisableINT(0, mask);
}
TARNIX_API void i2c1_DisableINT(uint8_t mask) {
  return i2c_DisableINT(1, mask);
}
// The clock control register holds the second divisor minus one in bits 0 to 6, with fast mode in
// bit 7. A divisor of 10 is therefore stored as 9, and the largest value that fits beside the mode
// bit is 127, for a divisor of 128.
static_assert(sizeof(&i2c0_SetCLKREG) != 0 && sizeof(&i2c1_SetCLKREG) != 0);
TARNIX_API void i2c0_SetCLKREG(int fastMode, uint8_t div1, uint8_t div2m1) {
  return i2c_SetCLKREG(0, fastMode, div1, div2m1);
}
TARNIX_API void i2c1_SetCLKREG(int fastMode, uint8_t div1, uint8_t div2m1) {
  return i2c_SetCLKREG(1, fastMode, div1, div2m1);
}
// Status flags occupy bits 2 to 7 and clear when 1 is written to them, so zero bits in a written
// value leave their flags alone. Transmit done, for example, is bit 5, or 0x20, and receive ready
// is bit 6, or 0x40.
static_assert(sizeof(&i2c0_ClearSTAT) != 0 && sizeof(&i2c1_ClearSTAT) != 0);
TARNIX_API void i2c0_ClearSTAT(uint8_t mask) {
  return i2c_ClearSTAT(0, mask);
}
TARNIX_API void i2c1_ClearSTAT(uint8_t mask) {
  return i2c_ClearSTAT(1, mask);
}
static_assert(sizeof(&i2c0_ReadStatREG) != 0 && sizeof(&i2c1_ReadStatREG) != 0);
TARNIX_API uint8_t i2c0_ReadStatREG(void) {
  return i2c_ReadStatREG(0);
}
TARNIX_API uint8_t i2c1_ReadStatREG(void) {
  return i2c_ReadStatREG(1);
}
// Master and bus busy are status bits 0 and 1, outside the flags cleared by writing 1. That is why
// these two checks have no Clear counterpart, unlike the transmit and receive checks that follow.
static_assert(sizeof(&i2c0_IsMaster) != 0 && sizeof(&i2c1_IsMaster) != 0);
TARNIX_API int i2c0_IsMaster(void) {
  return i2c_IsMaster(0);
}
TARNIX_API int i2c1_IsMaster(void) {
  return i2c_IsMaster(1);
}
static_assert(sizeof(&i2c0_CheckBusBusy) != 0 && sizeof(&i2c1_CheckBusBusy) != 0);
TARNIX_API int i2c0_CheckBusBusy(void) {
  return i2c_CheckBusBusy(0);
}
TARNIX_API int i2c1_CheckBusBusy(void) {
  return i2c_CheckBusBusy(1);
}
// The int is handed on as it comes and is not reduced to 0 or 1 here.
static_assert(sizeof(&i2c0_CheckTXDone) != 0 && sizeof(&i2c1_CheckTXDone) != 0);
TARNIX_API int i2c0_CheckTXDone(void) {
  return i2c_CheckTXDone(0);
}
TARNIX_API int i2c1_CheckTXDone(void) {
  return i2c_CheckTXDone(1);
}
static_assert(sizeof(&i2c0_ClearTXDone) != 0 && sizeof(&i2c1_ClearTXDone) != 0);
TARNIX_API void i2c0_ClearTXDone(void) {
  return i2c_ClearTXDone(0);
}
TARNIX_API void i2c1_ClearTXDone(void) {
  return i2c_ClearTXDone(1);
}
static_assert(sizeof(&i2c0_CheckRXRdy) != 0 && sizeof(&i2c1_CheckRXRdy) != 0);
TARNIX_API int i2c0_CheckRXRdy(void) {
  return i2c_CheckRXRdy(0);
}
TARNIX_API int i2c1_CheckRXRdy(void) {
  return i2c_CheckRXRdy(1);
}
static_assert(sizeof(&i2c0_ClearRXRdy) != 0 && sizeof(&i2c1_ClearRXRdy) != 0);
TARNIX_API void i2c0_ClearRXRdy(void) {
  return i2c_ClearRXRdy(0);
}
TARNIX_API void i2c1_ClearRXRdy(void) {
  return i2c_ClearRXRdy(1);
}
// A wider argument is narrowed at the call, before any code runs: 0x1A5 arrives as 0xA5 and no
// error can be raised for it. The same holds for the other uint8_t parameters.
static_assert(sizeof(&i2c0_WriteDataREG) != 0 && sizeof(&i2c1_WriteDataREG) != 0);
TARNIX_API void i2c0_WriteDataREG(uint8_t val) {
  return i2c_WriteDataREG(0, val);
}
TARNIX_API void i2c1_WriteDataREG(uint8_t val) {
  return i2c_WriteDataREG(1, val);
}
// The return type is a plain byte, so every value from 0 to 255 can be data and none is left to
// signal a failure. The master and slave reads return unsigned int, which has room for values
// beyond a byte.
static_assert(sizeof(&i2c0_ReadDataREG) != 0 && sizeof(&i2c1_ReadDataREG) != 0);
TARNIX_API uint8_t i2c0_ReadDataREG(void) {
  return i2c_ReadDataREG(0);
}
TARNIX_API uint8_t i2c1_ReadDataREG(void) {
  return i2c_ReadDataREG(1);
}
// The address is the unshifted 7-bit one. The software path forms the address byte as addr * 2 +
// rwbit, so 0x50 with rwbit 1 goes out as 0xA1. An address already shifted to 0xA0 would double to
// 0x140 and be cut to 0x40, which selects another device; valid_address exists to refuse such
// values.
static_assert(sizeof(&i2c0master_Start) != 0 && sizeof(&i2c1master_Start) != 0);
TARNIX_API bool i2c0master_Start(uint8_t addr, uint8_t rwbit) {
  return i2cmaster_Start(0, addr, rwbit);
}
TARNIX_API bool i2c1master_Start(uint8_t addr, uint8_t rwbit) {
  return i2cmaster_Start(1, addr, rwbit);
}
static_assert(sizeof(&i2c0master_Write) != 0 && sizeof(&i2c1master_Write) != 0);
TARNIX_API bool i2c0master_Write(uint8_t val) {
  return i2cmaster_Write(0, val);
}
TARNIX_API bool i2c1master_Write(uint8_t val) {
  return i2cmaster_Write(1, val);
}
static_assert(sizeof(&i2c0master_WriteLast) != 0 && sizeof(&i2c1master_WriteLast) != 0);
TARNIX_API bool i2c0master_WriteLast(uint8_t val) {
  return i2cmaster_WriteLast(0, val);
}
TARNIX_API bool i2c1master_WriteLast(uint8_t val) {
  return i2cmaster_WriteLast(1, val);
}
// Read and ReadSecondLast share i2cmaster_Read1 and differ in its flag alone: false here, true for
// the second last byte. Mixing up the two constants would still compile.
static_assert(sizeof(&i2c0master_Read) != 0 && sizeof(&i2c1master_Read) != 0);
TARNIX_API unsigned int i2c0master_Read(void) {
  return i2cmaster_Read1(0, false);
}
TARNIX_API unsigned int i2c1master_Read(void) {
  return i2cmaster_Read1(1, false);
}
static_assert(sizeof(&i2c0master_ReadSecondLast) != 0 && sizeof(&i2c1master_ReadSecondLast) != 0);
TARNIX_API unsigned int i2c0master_ReadSecondLast(void) {
  return i2cmaster_Read1(0, true);
}
TARNIX_API unsigned int i2c1master_ReadSecondLast(void) {
  return i2cmaster_Read1(1, true);
}
// The last byte has a general call of its own, not a third form of i2cmaster_Read1, so no flag is
// passed.
static_assert(sizeof(&i2c0master_ReadLast) != 0 && sizeof(&i2c1master_ReadLast) != 0);
TARNIX_API unsigned int i2c0master_ReadLast(void) {
  return i2cmaster_ReadLast(0);
}
TARNIX_API unsigned int i2c1master_ReadLast(void) {
  return i2cmaster_ReadLast(1);
}
// The count is a signed int and is passed on unchecked, zero and negative values included.
static_assert(sizeof(&i2c0master_StartN) != 0 && sizeof(&i2c1master_StartN) != 0);
TARNIX_API bool i2c0master_StartN(uint8_t addr, uint8_t rwbit, int count) {
  return i2cmaster_StartN(0, addr, rwbit, count);
}
TARNIX_API bool i2c1master_StartN(uint8_t addr, uint8_t rwbit, int count) {
  return i2cmaster_StartN(1, addr, rwbit, count);
}
static_assert(sizeof(&i2c0master_WriteN) != 0 && sizeof(&i2c1master_WriteN) != 0);
TARNIX_API bool i2c0master_WriteN(uint8_t val) {
  return i2cmaster_WriteN(0, val);
}
TARNIX_API bool i2c1master_WriteN(uint8_t val) {
  return i2cmaster_WriteN(1, val);
}
static_assert(sizeof(&i2c0master_ReadN) != 0 && sizeof(&i2c1master_ReadN) != 0);
TARNIX_API unsigned int i2c0master_ReadN(void) {
  return i2cmaster_ReadN(0);
}
TARNIX_API unsigned int i2c1master_ReadN(void) {
  return i2cmaster_ReadN(1);
}
static_assert(sizeof(&i2c0master_SetRestart) != 0 && sizeof(&i2c1master_SetRestart) != 0);
TARNIX_API bool i2c0master_SetRestart(uint8_t addr, uint8_t rwbit) {
  return i2cmaster_SetRestart(0, addr, rwbit);
}
TARNIX_API bool i2c1master_SetRestart(uint8_t addr, uint8_t rwbit) {
  return i2cmaster_SetRestart(1, addr, rwbit);
}
// Unlike SetRestart, this form takes no address, just the direction and the byte count. The
// arguments are therefore (rwbit, count), not the (addr, rwbit, count) of StartN.
static_assert(sizeof(&i2c0master_SetRestartN) != 0 && sizeof(&i2c1master_SetRestartN) != 0);
TARNIX_API bool i2c0master_SetRestartN(uint8_t rwbit, int count) {
  return i2cmaster_SetRestartN(0, rwbit, count);
}
TARNIX_API bool i2c1master_SetRestartN(uint8_t rwbit, int count) {
  return i2cmaster_SetRestartN(1, rwbit, count);
}
// The stop request lives in the control register (bit 1), not among the status flags, and this
// table offers a set and a check for it but no clear.
static_assert(sizeof(&i2c0master_SetStopBit) != 0 && sizeof(&i2c1master_SetStopBit) != 0);
TARNIX_API void i2c0master_SetStopBit(void) {
  return i2cmaster_SetStopBit(0);
}
TARNIX_API void i2c1master_SetStopBit(void) {
  return i2cmaster_SetStopBit(1);
}
static_assert(sizeof(&i2c0master_CheckStopBit) != 0 && sizeof(&i2c1master_CheckStopBit) != 0);
TARNIX_API int i2c0master_CheckStopBit(void) {
  return i2cmaster_CheckStopBit(0);
}
TARNIX_API int i2c1master_CheckStopBit(void) {
  return i2cmaster_CheckStopBit(1);
}
// Arbitration loss is status bit 3 (0x08) and a missing acknowledge is bit 4 (0x10). They are
// separate flags, so clearing one by writing its bit leaves the other standing.
static_assert(sizeof(&i2c0master_CheckARLoss) != 0 && sizeof(&i2c1master_CheckARLoss) != 0);
TARNIX_API int i2c0master_CheckARLoss(void) {
  return i2cmaster_CheckARLoss(0);
}
TARNIX_API int i2c1master_CheckARLoss(void) {
  return i2cmaster_CheckARLoss(1);
}
static_assert(sizeof(&i2c0master_ClearARLoss) != 0 && sizeof(&i2c1master_ClearARLoss) != 0);
TARNIX_API void i2c0master_ClearARLoss(void) {
  return i2cmaster_ClearARLoss(0);
}
TARNIX_API void i2c1master_ClearARLoss(void) {
  return i2cmaster_ClearARLoss(1);
}
static_assert(sizeof(&i2c0master_CheckAckErr) != 0 && sizeof(&i2c1master_CheckAckErr) != 0);
TARNIX_API int i2c0master_CheckAckErr(void) {
  return i2cmaster_CheckAckErr(0);
}
TARNIX_API int i2c1master_CheckAckErr(void) {
  return i2cmaster_CheckAckErr(1);
}
static_assert(sizeof(&i2c0master_ClearAckErr) != 0 && sizeof(&i2c1master_ClearAckErr) != 0);
TARNIX_API void i2c0master_ClearAckErr(void) {
  return i2cmaster_ClearAckErr(0);
}
TARNIX_API void i2c1master_ClearAckErr(void) {
  return i2cmaster_ClearAckErr(1);
}
static_assert(sizeof(&i2c0master_WriteAddrREG) != 0 && sizeof(&i2c1master_WriteAddrREG) != 0);
TARNIX_API void i2c0master_WriteAddrREG(uint8_t addr, uint8_t rwbit) {
  return i2cmaster_WriteAddrREG(0, addr, rwbit);
}
TARNIX_API void i2c1master_WriteAddrREG(uint8_t addr, uint8_t rwbit) {
  return i2cmaster_WriteAddrREG(1, addr, rwbit);
}
static_assert(sizeof(&i2c0slave_Listen) != 0 && sizeof(&i2c1slave_Listen) != 0);
TARNIX_API int i2c0slave_Listen(void) {
  return i2cslave_Listen(0);
}
TARNIX_API int i2c1slave_Listen(void) {
  return i2cslave_Listen(1);
}
// The slave calls keep the same module numbering as the master ones. Module 1's register block
// starts 8 ports after module 0's, so its data register, offset 4, is at base + 12.
static_assert(sizeof(&i2c0slave_Read) != 0 && sizeof(&i2c1slave_Read) != 0);
TARNIX_API unsigned int i2c0slave_Read(void) {
  return i2cslave_Read(0);
}
TARNIX_API unsigned int i2c1slave_Read(void) {
  return i2cslave_Read(1);
}
static_assert(sizeof(&i2c0slave_Write) != 0 && sizeof(&i2c1slave_Write) != 0);
TARNIX_API bool i2c0slave_Write(uint8_t val) {
  return i2cslave_Write(0, val);
}
TARNIX_API bool i2c1slave_Write(uint8_t val) {
  return i2cslave_Write(1, val);
}
// ACK and NAK are two values of one control bit: cleared acknowledges the next byte received, set
// refuses it. The two calls are opposites on the same module, not independent switches.
static_assert(sizeof(&i2c0slave_EnableACK) != 0 && sizeof(&i2c1slave_EnableACK) != 0);
TARNIX_API void i2c0slave_EnableACK(void) {
  return i2cslave_EnableACK(0);
}
TARNIX_API void i2c1slave_EnableACK(void) {
  return i2cslave_EnableACK(1);
}
static_assert(sizeof(&i2c0slave_EnableNAK) != 0 && sizeof(&i2c1slave_EnableNAK) != 0);
TARNIX_API void i2c0slave_EnableNAK(void) {
  return i2cslave_EnableNAK(0);
}
TARNIX_API void i2c1slave_EnableNAK(void) {
  return i2cslave_EnableNAK(1);
}
// Each module has its own slave address register at offset 2 of its block, so the two can answer
// to different addresses.
static_assert(sizeof(&i2c0slave_SetAddr) != 0 && sizeof(&i2c1slave_SetAddr) != 0);
TARNIX_API void i2c0slave_SetAddr(uint8_t addr) {
  return i2cslave_SetAddr(0, addr);
}
TARNIX_API void i2c1slave_SetAddr(uint8_t addr) {
  return i2cslave_SetAddr(1, addr);
}
static_assert(sizeof(&i2c0slave_CheckSlaveWREQ) != 0 && sizeof(&i2c1slave_CheckSlaveWREQ) != 0);
TARNIX_API int i2c0slave_CheckSlaveWREQ(void) {
  return i2cslave_CheckSlaveWREQ(0);
}
TARNIX_API int i2c1slave_CheckSlaveWREQ(void) {
  return i2cslave_CheckSlaveWREQ(1);
}
// The slave write request is status bit 7 (0x80), the highest of the flags cleared by writing 1.
static_assert(sizeof(&i2c0slave_ClearSlaveWREQ) != 0 && sizeof(&i2c1slave_ClearSlaveWREQ) != 0);
TARNIX_API void i2c0slave_ClearSlaveWREQ(void) {
  return i2cslave_ClearSlaveWREQ(0);
}
TARNIX_API void i2c1slave_ClearSlaveWREQ(void) {
  return i2cslave_ClearSlaveWREQ(1);
}
