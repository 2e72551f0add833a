// SPDX-License-Identifier: MIT
// Software I2C on a module's pins: each waveform is a list of line states whose comments
// state what it expects and leaves, one step delay between two steps.
#include "i2c_bitbang.h"

#include <initializer_list>

#include "common.h"
#include "gpio_ports.h"
#include "i2c.h"
#include "i2c_regs.h"
#include "i2c_state.h"

// The software mode of each module and its step delay belong to the algorithm; the
// service sets them when it opens a module in software mode.
extern "C" {
int I2C_swMode[tarnix::i2c::kModules] = {0, 0};
uint32_t I2CSW_delay[tarnix::i2c::kModules] = {0, 0};
}

namespace tarnix::i2c::bitbang {

namespace {

namespace gpio = tarnix::gpio;
using regs::pin_mask;
using regs::scl_bit;
using regs::sda_bit;
constexpr gpio::DataRegister kGpio3Data = gpio::kPort3.data();
constexpr gpio::DirectionRegister kGpio3Dir = gpio::kPort3.direction();

constexpr int kBitsPerByte = 8;
// Bus clear: a device cut off inside a byte needs at most eight clocks to finish it and a
// ninth for its acknowledge before it lets go of SDA.
constexpr int kBusClearClocks = 9;

// Lines are open-drain: level 1 releases a line (input, data bit 1), level 0 drives it low.
// Direction goes first, so a line about to be driven low never drives high on the way.
void set_pins(int dev, int scl, int sda) {
  uint8_t m = pin_mask(dev);
  uint8_t low = 0;
  if (scl == 0) low = static_cast<uint8_t>(low | scl_bit(dev));
  if (sda == 0) low = static_cast<uint8_t>(low | sda_bit(dev));
  gpio::replace(kGpio3Dir, m, low);
  gpio::replace(kGpio3Data, m, static_cast<uint8_t>(m & ~low));
}

int read_sda(int dev) {
  return (gpio::read(kGpio3Data) & sda_bit(dev)) != 0 ? 1 : 0;
}

// The module's lines that read low although this module released them.
uint8_t lines_held_low(int dev) {
  return static_cast<uint8_t>(~gpio::read(kGpio3Data) & pin_mask(dev));
}

void wait_step(int dev) {
  delay_us(I2CSW_delay[dev]);
}

struct Lines {
  int scl;
  int sda;
};

// Puts the module's lines through `steps` with one wait between two steps, so a waveform
// reads as its timing diagram.
void play(int dev, std::initializer_list<Lines> steps) {
  bool first = true;
  for (Lines step : steps) {
    if (!first) wait_step(dev);
    first = false;
    set_pins(dev, step.scl, step.sda);
  }
}

// Both lines must read high once released, or there is no bus to start on: a device
// that holds SDA low would acknowledge every address, one that holds SCL low would let no
// bit through.
bool bus_free(int dev) {
  uint8_t low = lines_held_low(dev);
  if (low == 0) return true;
  const char* which = low == pin_mask(dev)        ? "SCL and SDA are"
                      : (low & sda_bit(dev)) != 0 ? "SDA is"
                                                  : "SCL is";
  err_SetMsg(kErrArbitrationLost, "I2C%d bus is stuck: %s held low", dev, which);
  return false;
}

}  // namespace

// Expects SCL low. Leaves SCL low after an acknowledged byte, both lines released after a
// missing acknowledge.
bool i2csw_Write(int dev, uint8_t val) {
  for (int bit = kBitsPerByte - 1; bit >= 0; --bit) {
    int b = (val >> bit) & 1;
    play(dev, {{0, b}, {1, b}, {0, b}});
  }
  play(dev, {{0, 1}, {1, 1}});  // SDA released for the acknowledge clock
  wait_step(dev);
  if (read_sda(dev) != 0) {
    err_SetMsg(kErrNoAck, "receive no ACK after transmitting");
    return false;
  }
  set_pins(dev, 0, 1);
  return true;
}

// Expects SCL low. Leaves SCL low.
uint8_t i2csw_Read(int dev, bool nak) {
  unsigned value = 0;
  for (int n = 0; n < kBitsPerByte; ++n) {
    play(dev, {{0, 1}, {1, 1}});
    wait_step(dev);
    value = value << 1 | static_cast<unsigned>(read_sda(dev));
  }
  set_pins(dev, 0, 1);
  int answer = nak ? 1 : 0;
  play(dev, {{0, answer}, {1, answer}, {0, answer}});
  return static_cast<uint8_t>(value);
}

// A start expects both lines released; a repeated start expects SCL low inside a
// transaction. Either ends with SCL low and the address byte sent. A start on a stuck bus
// ends there, with both lines released.
bool i2csw_Start(int dev, uint8_t addr, uint8_t rwbit, bool restart) {
  if (!restart) {
    set_pins(dev, 1, 1);
    wait_step(dev);
    if (!bus_free(dev)) return false;
    play(dev, {{1, 0}, {0, 0}});
  } else if (I2C_swMode[dev] != I2CSW_RESTART_BY_STOP) {
    play(dev, {{0, 0}, {0, 1}, {1, 1}, {1, 0}, {0, 0}});
  } else {
    // Some devices want a full stop, a lone clock pulse and a fresh start instead.
    play(dev, {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {1, 1}, {1, 0}, {0, 0}});
  }
  return i2csw_Write(dev, static_cast<uint8_t>(addr * 2 + rwbit));
}

// Expects SCL low. Leaves both lines released.
void i2csw_Stop(int dev) {
  play(dev, {{0, 0}, {1, 0}, {1, 1}});
}

// Expects the module's pins to be GPIO pins, whoever drove them last. A device cut off
// inside a byte (its master closed, reset or died mid-transaction) still holds SDA low,
// waiting for clocks. Each clock here drives SDA low while SCL is low and lets it go while
// SCL is high: as soon as the device lets go too, that is a stop, which ends its
// transaction. A free bus gets no clock at all, and SCL held low cannot be helped. Leaves
// both lines released.
void clear_bus(int dev, uint32_t step_us) {
  set_pins(dev, 1, 1);
  delay_us(step_us);
  for (int n = 0; n < kBusClearClocks; ++n) {
    if (read_sda(dev) != 0 || (lines_held_low(dev) & scl_bit(dev)) != 0) return;
    set_pins(dev, 0, 0);
    delay_us(step_us);
    set_pins(dev, 1, 0);
    delay_us(step_us);
    set_pins(dev, 1, 1);
    delay_us(step_us);
  }
}

}  // namespace tarnix::i2c::bitbang
