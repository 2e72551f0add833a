// SPDX-License-Identifier: MIT
// Process-wide state of the I2C register layer and service, for the library's own
// modules and its tests.
#pragma once

#include <cstdint>

namespace tarnix::i2c {

inline constexpr int kModules = 2;

// Error codes that the service and its bit-banged algorithm both record.
inline constexpr int kErrArbitrationLost = 621;
inline constexpr int kErrNoAck = 622;

// I/O base of each module's eight registers. Kept out of the C namespace: the PWM
// register layer has a base of the same name.
extern uint32_t BaseAddress[kModules];

// True for module 0 and 1. Any other number records error 630 and the caller returns its
// failure value without touching a port or a module table.
bool valid_module(int dev);

// True for a 7-bit address (0x00 to 0x7F). The address byte is the address shifted left
// by one, so a larger value would lose its top bit and reach another device; it records
// error 630 and the caller returns its failure value without touching a port.
bool valid_address(uint8_t addr);

// True for a base whose block of both modules' registers (16 ports from the base, as the
// library and the south bridge address them) ends at or below port 0xFFFF and leaves the
// PCI configuration ports 0xCF8-0xCFF alone. Otherwise records error 630.
bool valid_base(uint32_t base);

// Resets a module and writes back the settings the reset may have cleared (control bits
// other than the stop request, own slave address, both clock registers, extended
// control), so the module works as it did before, without a transaction.
bool reset_keeping_settings(int dev);

// Every global of the service and the register layer back to its value at load time, as a
// fresh process has it (for tests). No module is closed.
void reset_state();
// The register layer's part of it: BaseAddress.
void reset_base();

}  // namespace tarnix::i2c

extern "C" {
struct I2C_RestartInfo {
  bool restart;
  uint8_t addr;
  uint8_t rwbit;
  int count;
};

extern int I2C_ioSection;
extern int I2C_action[tarnix::i2c::kModules];
extern int I2C_swMode[tarnix::i2c::kModules];
extern int I2C_speedMode[tarnix::i2c::kModules];
extern uint32_t I2CSW_delay[tarnix::i2c::kModules];
extern uint8_t I2C_curAddr[tarnix::i2c::kModules];
extern int I2C_count[tarnix::i2c::kModules];
extern I2C_RestartInfo I2C_rsInfo[tarnix::i2c::kModules];
extern int OLD_I2CGPIO3FLAG[tarnix::i2c::kModules];
extern uint8_t OLD_I2CGPIO3DIR[tarnix::i2c::kModules];
extern uint8_t OLD_I2CGPIO3VAL[tarnix::i2c::kModules];
// True once a wait on the controller timed out or a reset failed: the module may still be
// inside that transaction, so the next start resets it first.
extern bool I2C_needReset[tarnix::i2c::kModules];
}
