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

 private:
  friend class PortBus;
  friend class BytePortDevice;
  // Set for a BytePortDevice: the bus hands it a byte access straight to read8/write8,
  // one call instead of two (byte accesses are nearly all the program makes).
  bool byte_registers_ = false;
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
  [[gnu::always_inline]] uint32_t read(uint16_t port, unsigned width) {
    clock_.begin_port_read(poll_port_key(port, width));
    uint32_t v = width == 1 ? read_byte(port) : dispatch_read(port, width);
    clock_.end_port_read(v);
    if (logging) log_access({clock_.now(), port, static_cast<uint8_t>(width), false, v});
    return v;
  }
  [[gnu::always_inline]] void write(uint16_t port, unsigned width, uint32_t value) {
    clock_.advance(clock_.port_cost);
    if (logging) log_access({clock_.now(), port, static_cast<uint8_t>(width), true, value});
    if (width == 1)
      write_byte(port, value);
    else
      dispatch_write(port, width, value);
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
