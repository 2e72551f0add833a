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
extern int I2C_action[2];
extern int I2C_swMode[2];
extern int I2C_speedMode[2];
extern uint32_t I2CSW_delay[2];
extern uint8_t I2C_curAddr[2];
extern int I2C_count[2];
extern I2C_RestartInfo I2C_rsInfo[2];
extern int OLD_I2CGPIO3FLAG[2];
extern uint8_t OLD_I2CGPIO3DIR[2];
extern uint8_t OLD_I2CGPIO3VAL[2];
}
