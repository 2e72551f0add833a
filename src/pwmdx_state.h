// SPDX-License-Identifier: MIT
// Process-wide state of the PWM register layer, for the library's own modules and its
// tests.
#pragma once

#include <cstdint>

namespace tarnix::pwmdx {

inline constexpr int kChannels = 32;

// I/O base of the channel register block; every register port is the base plus the
// offset, modulo 0x10000.
extern uint32_t BaseAddress;
// 1 while this layer has given GPIO port 4's pins their PWM function.
extern int GPIO4_FUNC;
// Bit 1 of south-bridge register 0xC0 as this layer found it (0 or 2).
extern uint32_t old_GPIO4PWM;

// True while the channel's PWM enable bit is set: only then does its pulse count move.
bool channel_enabled(int channel);

// True when `base` can hold the channel register block: a multiple of 0x200 below 0x10000
// (the setting register keeps bits 9..15 only, so any other base would have the library
// address a block the bridge does not decode) whose 0x18C ports leave the PCI
// configuration ports 0xCF8-0xCFF, the board's fixed devices (interrupt controllers,
// timer, keyboard controller, CMOS, GPIO ports) and the other controllers' blocks (the
// four COM ports, I2C at 0xFB00, SPI at 0xFC00) alone. Otherwise records error 313.
bool valid_base(uint32_t base);

// Every global of the register layer back to its value at load time, as a fresh process
// has it (for tests).
void reset_state();

}  // namespace tarnix::pwmdx
