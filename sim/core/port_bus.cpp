// SPDX-License-Identifier: MIT
#include "port_bus.h"

#include <algorithm>

#include "log_room.h"

namespace tarnix::sim {

uint32_t BytePortDevice::port_read(uint16_t port, unsigned width) {
  uint32_t v = 0;
  for (unsigned i = 0; i < width; ++i)
    v |= uint32_t{read8(static_cast<uint16_t>(port + i))} << (8 * i);
  return v;
}

void BytePortDevice::port_write(uint16_t port, unsigned width, uint32_t value) {
  for (unsigned i = 0; i < width; ++i)
    write8(static_cast<uint16_t>(port + i), static_cast<uint8_t>(value >> (8 * i)));
}

void PortBus::map(uint16_t base, unsigned count, PortDevice* dev) {
  for (unsigned i = 0; i < count && base + i < devices_.size(); ++i) devices_[base + i] = dev;
}

void PortBus::move_block(PortDevice* dev, long& mapped, long base, unsigned count) {
  if (base == mapped) return;
  if (mapped >= 0) unmap(dev);
  mapped = base;
  if (base < 0) return;
  // A block that would run past the last port ends there instead of wrapping round.
  for (auto p = static_cast<std::size_t>(base);
       p < static_cast<std::size_t>(base) + count && p < devices_.size(); ++p)
    if (devices_[p] == nullptr) devices_[p] = dev;
}

void PortBus::unmap(PortDevice* dev) {
  for (auto& d : devices_)
    if (d == dev) d = nullptr;
}

// The whole path of a read: the poll record and the skip, events that fall due, the log.
// A wider read may span devices and is split as the bus splits it.
uint32_t PortBus::read_wide(uint16_t port, unsigned width, Clock::Site site) {
  clock_.begin_port_read(poll_port_key(port, width), site);
  uint32_t v = dispatch_read(port, width);
  clock_.end_port_read(v);
  if (logging) log_access({clock_.now(), port, static_cast<uint8_t>(width), false, v});
  return v;
}

// A byte read's, on its own: the platform's byte reads are nearly all the program makes,
// and without the wide accesses' dispatch it needs far fewer registers.
uint8_t PortBus::read8_slow(uint16_t port, Clock::Site site) {
  Clock& clock = clock_;
  clock.begin_port_read(poll_port_key(port, 1), site);
  uint32_t v = read_byte(port);
  clock.end_port_read(v);
  if (logging) log_access({clock.now(), port, 1, false, v});
  return static_cast<uint8_t>(v);
}

void PortBus::write_slow(uint16_t port, unsigned width, uint32_t value) {
  clock_.advance(clock_.port_cost);
  if (logging) log_access({clock_.now(), port, static_cast<uint8_t>(width), true, value});
  if (width == 1)
    write_byte(port, value);
  else
    dispatch_write(port, width, value);
}

bool PortBus::single_device(uint16_t port, unsigned width) const {
  if (port + width > devices_.size()) return false;
  for (unsigned i = 1; i < width; ++i)
    if (devices_[port + i] != devices_[port]) return false;
  return devices_[port] != nullptr;
}

uint32_t PortBus::dispatch_read(uint16_t port, unsigned width) {
  if (single_device(port, width)) {
    clock_.begin_handler();
    uint32_t v = devices_[port]->port_read(port, width);
    clock_.end_handler();
    return v;
  }
  uint32_t v = 0;
  for (unsigned i = 0; i < width; ++i) {
    unsigned p = port + i;
    uint32_t b = 0xFF;
    if (p < devices_.size() && devices_[p] != nullptr) {
      clock_.begin_handler();
      b = devices_[p]->port_read(static_cast<uint16_t>(p), 1) & 0xFF;
      clock_.end_handler();
    } else {
      ++unclaimed_accesses;
    }
    v |= b << (8 * i);
  }
  return v;
}

void PortBus::dispatch_write(uint16_t port, unsigned width, uint32_t value) {
  if (single_device(port, width)) {
    devices_[port]->port_write(port, width, value);
    return;
  }
  for (unsigned i = 0; i < width; ++i) {
    unsigned p = port + i;
    if (p < devices_.size() && devices_[p] != nullptr) {
      devices_[p]->port_write(static_cast<uint16_t>(p), 1, (value >> (8 * i)) & 0xFF);
    } else {
      ++unclaimed_accesses;
    }
  }
}

void PortBus::log_access(const PortAccess& a) {
  make_log_room(log);
  if (log.size() < log_limit) {
    log.push_back(a);
  } else {
    ++log_dropped;
  }
}

}  // namespace tarnix::sim
