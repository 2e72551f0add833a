// Process-wide state of the I2C register layer and service, for the library's own
// modules and its tests.
#pragma once

#include <cstdint>

namespace tarnix::i2c {

inline constexpr int kModules = 2;

// I/O base of each module's eight registers. Kept out of the C namespace: the PWM
// register layer has a base of the same name.
extern uint32_t BaseAddress[kModules];

// True for module 0 and 1. Any other number records error 630 and the caller returns its
// failure value without touching a port or a module table.
bool valid_module(int dev);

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
}
