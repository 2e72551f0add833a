// SPDX-License-Identifier: MIT
// Software I2C: the bit-banged algorithm on a module's two pins of GPIO port 3, for the
// service (i2c.cpp) when a module is opened for software I2C, and the bus clear that the
// controller path uses too. Every call takes the module number; its step delay is
// I2CSW_delay[dev] and its repeated-start form I2C_swMode[dev].
#pragma once

#include <cstdint>

namespace tarnix::i2c::bitbang {

// Expects SCL low. Sends the byte and its acknowledge clock: true for an acknowledge
// (SCL left low), false with 622 recorded for none (both lines released).
bool i2csw_Write(int dev, uint8_t val);
// Expects SCL low. Reads a byte, then acknowledges it or (nak) not. Leaves SCL low.
uint8_t i2csw_Read(int dev, bool nak);
// A start (both lines released before) or a repeated start (SCL low inside a
// transaction), then the address byte. False with the error recorded on a stuck bus or
// a missing acknowledge.
bool i2csw_Start(int dev, uint8_t addr, uint8_t rwbit, bool restart);
// Expects SCL low. Leaves both lines released.
void i2csw_Stop(int dev);
// Clocks a device that still holds SDA low out of its transaction, with `step_us` per
// half clock. Expects the module's pins to be GPIO pins; leaves both lines released.
void clear_bus(int dev, uint32_t step_us);

}  // namespace tarnix::i2c::bitbang
