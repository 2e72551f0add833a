// SPDX-License-Identifier: MIT
// The board's GPIO ports 0 to 4 as every module of the library sees them: one data and
// one direction register per port, eight pins each, and the read-modify-write that
// changes some pins of a port and leaves the others as the register reads now.
//
// A set direction bit makes the pin an output; the data register reads the pin levels
// and sets the output levels. No register is cached: every change reads the register,
// so pins another module or the application set in between are kept.
//
// The two register kinds are distinct types, so a direction value cannot be written to a
// data register by mistake. The 32-bit views cover ports 0 to 3 in one access each, low
// byte first, as the bus answers a doubleword access there.
#pragma once

#include <cstdint>

#include "io.h"

namespace tarnix::gpio {

inline constexpr uint16_t kDataBase = 0x78;
inline constexpr uint16_t kDirectionBase = 0x98;
inline constexpr unsigned kPinsPerPort = 8;

enum class Kind { Data, Direction };

template <Kind K>
struct Register {
  uint16_t port;
};
using DataRegister = Register<Kind::Data>;
using DirectionRegister = Register<Kind::Direction>;

struct Port {
  uint8_t number;  // 0..4
  constexpr DataRegister data() const { return {static_cast<uint16_t>(kDataBase + number)}; }
  constexpr DirectionRegister direction() const {
    return {static_cast<uint16_t>(kDirectionBase + number)};
  }
};

inline constexpr Port kPort0{0};
inline constexpr Port kPort1{1};
inline constexpr Port kPort2{2};
inline constexpr Port kPort3{3};
inline constexpr Port kPort4{4};

template <Kind K>
inline uint8_t read(Register<K> r) {
  return io_inpb(r.port);
}
template <Kind K>
inline void write(Register<K> r, uint8_t value) {
  io_outpb(r.port, value);
}
// Keeps the bits of `keep` as the register reads now and sets the bits of `set`.
template <Kind K>
inline void update(Register<K> r, uint8_t keep, uint8_t set) {
  write(r, static_cast<uint8_t>((read(r) & keep) | set));
}
// The bits of `mask` take the values in `bits`; all others stay.
template <Kind K>
inline void replace(Register<K> r, uint8_t mask, uint8_t bits) {
  update(r, static_cast<uint8_t>(~mask), static_cast<uint8_t>(bits & mask));
}
template <Kind K>
inline void set_bits(Register<K> r, uint8_t bits) {
  update(r, 0xFF, bits);
}
template <Kind K>
inline void clear_bits(Register<K> r, uint8_t bits) {
  update(r, static_cast<uint8_t>(~bits), 0);
}

// Ports 0 to 3 in one doubleword: port 0 in bits 0..7, port 3 in bits 24..31.
template <Kind K>
struct Register32 {
  uint16_t port;
};
inline constexpr Register32<Kind::Data> kData0to3{kDataBase};
inline constexpr Register32<Kind::Direction> kDirection0to3{kDirectionBase};

template <Kind K>
inline uint32_t read(Register32<K> r) {
  return io_inpdw(r.port);
}
template <Kind K>
inline void write(Register32<K> r, uint32_t value) {
  io_outpdw(r.port, value);
}

// The GPIO pin behind a PWM channel's pin while the channel does not drive it: channels
// 0..7, 8..15 and 16..23 are ports 0, 1 and 2, channels 24..31 port 4 (port 3 carries
// the SPI and I2C pins). Bit = channel mod 8.
struct Pin {
  Port port;
  uint8_t bit;  // the pin's mask in its port
};
inline constexpr int kPwmChannels = 32;
inline constexpr Pin pwm_channel_pin(int channel) {
  constexpr uint8_t kChannelPorts[] = {0, 1, 2, 4};
  unsigned c = static_cast<unsigned>(channel) % kPwmChannels;
  return {Port{kChannelPorts[c / kPinsPerPort]}, static_cast<uint8_t>(1u << (c % kPinsPerPort))};
}
// The ports carrying PWM channels, in channel order, and the channel mask bits each one
// carries (shift by 8 x index).
inline constexpr Port kPwmPorts[] = {kPort0, kPort1, kPort2, kPort4};

}  // namespace tarnix::gpio
