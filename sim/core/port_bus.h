// SPDX-License-Identifier: MIT
// The simulated board's I/O port space.
//
// Peripherals map their register blocks onto port ranges. An access that falls wholly
// into one device's range reaches it as one access of its width; an access that spans
// devices (a 32-bit read of the GPIO data ports, say) is split into byte accesses, each
// going to its own port, as the board's bus does. Unclaimed ports read all ones and
// ignore writes; such accesses are counted, for tests that look for stray accesses.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "clock.h"

namespace tarnix::sim {

class PortDevice {
 public:
  virtual ~PortDevice() = default;
  // `port` is the absolute port; width is 1, 2 or 4 bytes.
  virtual uint32_t port_read(uint16_t port, unsigned width) = 0;
  virtual void port_write(uint16_t port, unsigned width, uint32_t value) = 0;

 protected:
  // Byte reads of ports [base, base + count) that this device holds read the bytes at
  // `bytes` (which outlive the device's mapping). The values of the first `changing`
  // ports hold until the next event, as a GPIO data register's do; the others change
  // only by a write, as a direction register does. The bus reads them itself, without a
  // call to the device, while no event is due and no skip is to be tried; every other
  // access still reaches the device, whose read8 must answer the same.
  void read_as_bytes(uint16_t base, uint16_t count, uint16_t changing, const uint8_t* bytes) {
    plain_base_ = base;
    plain_count_ = count;
    plain_changing_ = changing;
    plain_ = bytes;
  }

 private:
  friend class PortBus;
  friend class BytePortDevice;
  // Set for a BytePortDevice: the bus hands it a byte access straight to read8/write8,
  // one call instead of two (byte accesses are nearly all the program makes).
  bool byte_registers_ = false;
  uint16_t plain_base_ = 0;
  uint16_t plain_count_ = 0;
  uint16_t plain_changing_ = 0;
  const uint8_t* plain_ = nullptr;
};

// Devices whose registers are bytes: wider accesses become consecutive byte accesses,
// low byte first, which is how the SoC's byte-wide register blocks answer.
class BytePortDevice : public PortDevice {
 public:
  BytePortDevice() { byte_registers_ = true; }
  uint32_t port_read(uint16_t port, unsigned width) override;
  void port_write(uint16_t port, unsigned width, uint32_t value) override;

 protected:
  friend class PortBus;
  virtual uint8_t read8(uint16_t port) = 0;
  virtual void write8(uint16_t port, uint8_t value) = 0;
};

struct PortAccess {
  Time time;
  uint16_t port;
  uint8_t width;  // 1, 2 or 4
  bool write;
  uint32_t value;
};

class PortBus {
 public:
  explicit PortBus(Clock& clock) : clock_(clock) { devices_.fill(nullptr); }

  // Claims ports [base, base + count); later maps replace earlier ones.
  void map(uint16_t base, unsigned count, PortDevice* dev);
  // Releases every port `dev` holds.
  void unmap(PortDevice* dev);
  // Moves the register block of `count` ports that `dev` decodes at `mapped` (-1: none)
  // to `base` (-1: decoding off), as a bridge register's change asks. The block never
  // takes a port another device already holds; those ports stay with their owner.
  void move_block(PortDevice* dev, long& mapped, long base, unsigned count);
  PortDevice* device_at(uint16_t port) const { return devices_[port]; }

  // Accesses as the processor makes them: each costs clock.port_cost and is logged.
  // Always inline: every port access of the program comes through here, and in the
  // platform's byte access the width is known, which leaves only the byte path.
  // A byte read of a register that reads as plain memory (a GPIO data register), with no
  // event due, no skip to try and no log, is done here without a call; anything else
  // takes the whole path out of line. A byte write with no event due and no log costs
  // its time and goes straight on to the device's handler.
  // `site` is where in the program the read was made (see Clock::Site).
  [[gnu::always_inline]] uint32_t read(uint16_t port, unsigned width, Clock::Site site = nullptr) {
    if (width == 1) return read8(port, site);
    return read_wide(port, width, site);
  }
  // The byte read as the platform makes it, whose value it takes as a byte: the same
  // access, where the whole path is a jump rather than a call.
  [[gnu::always_inline]] uint8_t read8(uint16_t port, Clock::Site site = nullptr) {
    uint32_t v;
    if (read_plain(port, site, v)) return static_cast<uint8_t>(v);
    return read8_slow(port, site);
  }
  [[gnu::always_inline]] void write(uint16_t port, unsigned width, uint32_t value) {
    if (width != 1 || logging || !clock_.quick_advance(clock_.port_cost))
      return write_slow(port, width, value);
    write_byte(port, value);
  }

  // Accesses for tests and tools: no cost, not logged. A poke changes the board behind
  // the program's back, so it ends any run of polls.
  uint32_t peek(uint16_t port, unsigned width) { return dispatch_read(port, width); }
  void poke(uint16_t port, unsigned width, uint32_t value) {
    clock_.end_polls();
    dispatch_write(port, width, value);
  }

  // Access log, off by default. It keeps the first log_limit accesses after a clear and
  // counts the rest, so a long run cannot eat the host's memory.
  static constexpr std::size_t kDefaultLogLimit = std::size_t{1} << 20;
  bool logging = false;
  std::vector<PortAccess> log;
  std::size_t log_limit = kDefaultLogLimit;
  unsigned long log_dropped = 0;
  void clear_log() {
    log.clear();
    log_dropped = 0;
  }
  unsigned long unclaimed_accesses = 0;

 private:
  [[gnu::always_inline]] bool read_plain(uint16_t port, Clock::Site site, uint32_t& v) {
    if (logging) return false;
    const PortDevice* dev = devices_[port];
    if (dev == nullptr) return false;
    auto i = static_cast<unsigned>(port - dev->plain_base_);
    return i < dev->plain_count_ &&
           clock_.plain_port_read(poll_port_key(port, 1), site, dev->plain_[i],
                                  i >= dev->plain_changing_, v);
  }
  uint32_t read_wide(uint16_t port, unsigned width, Clock::Site site);
  uint8_t read8_slow(uint16_t port, Clock::Site site);
  void write_slow(uint16_t port, unsigned width, uint32_t value);
  // A byte always falls into one device's range: no need to look for a split.
  uint32_t read_byte(uint16_t port) {
    PortDevice* dev = devices_[port];
    if (dev == nullptr) return unclaimed_byte();
    clock_.begin_handler();
    uint32_t v = dev->byte_registers_ ? static_cast<BytePortDevice*>(dev)->read8(port)
                                      : dev->port_read(port, 1);
    clock_.end_handler();
    return v;
  }
  void write_byte(uint16_t port, uint32_t value) {
    PortDevice* dev = devices_[port];
    if (dev == nullptr) {
      ++unclaimed_accesses;
      return;
    }
    if (dev->byte_registers_)
      static_cast<BytePortDevice*>(dev)->write8(port, static_cast<uint8_t>(value));
    else
      dev->port_write(port, 1, value);
  }
  uint32_t unclaimed_byte() {
    ++unclaimed_accesses;
    return 0xFF;
  }
  uint32_t dispatch_read(uint16_t port, unsigned width);
  void dispatch_write(uint16_t port, unsigned width, uint32_t value);
  bool single_device(uint16_t port, unsigned width) const;
  void log_access(const PortAccess& a);

  Clock& clock_;
  std::array<PortDevice*, 65536> devices_;
};

}  // namespace tarnix::sim
