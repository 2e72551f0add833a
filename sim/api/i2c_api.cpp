// SPDX-License-Identifier: MIT
// The simulator's C API for the I2C buses of the built-in board.
#include <memory>
#include <vector>

#include "board.h"
#include "eeprom.h"
#include "i2c_bus.h"
#include "i2c_controller.h"
#include "i2c_remote_master.h"
#include "sim_export.h"
#include "simi2c.h"
#include "srf08.h"

using namespace tarnix::sim;

namespace {

constexpr int kBuses = 2;
constexpr uint8_t kMaxAddress = 0x7F;

I2cPeripherals* peripherals() {
  return board().find<I2cPeripherals>();
}

I2cBus* bus_at(int bus) {
  auto* p = peripherals();
  if (p == nullptr || bus < 0 || bus >= kBuses) return nullptr;
  return p->bus[static_cast<size_t>(bus)];
}

// A bus whose masters may have run unseen, brought up to now: the scene and the log are
// what they would be had every mark of their operations come at its own time.
I2cBus* settled_bus_at(int bus) {
  I2cBus* b = bus_at(bus);
  if (b != nullptr) b->settle(tarnix::sim::Reach::Lines);
  return b;
}

I2cController* controller_at(int module) {
  auto* p = peripherals();
  if (p == nullptr || module < 0 || module >= kBuses) return nullptr;
  return p->controller[static_cast<size_t>(module)];
}

I2cRemoteMaster* remote_at(int bus, bool create) {
  auto* p = peripherals();
  I2cBus* b = bus_at(bus);
  if (b == nullptr) return nullptr;
  auto& slot = p->remote[static_cast<size_t>(bus)];
  if (slot == nullptr && create) slot = &board().attach<I2cRemoteMaster>(board(), *b);
  return slot;
}

// A device of the scene at a free address. It takes the time of what it hears from the
// bus, so the bus's masters may run unseen while it is there.
template <class Device, class... Args>
bool attach_device(int bus, uint8_t addr, Args... args) {
  I2cBus* b = bus_at(bus);
  if (b == nullptr || addr > kMaxAddress || b->address_taken(addr)) return false;
  auto device = std::make_unique<Device>(board().clock, addr, args...);
  device->take_time_from(*b);
  b->own(addr, std::move(device));
  return true;
}

Eeprom24c02* eeprom_at(int bus, uint8_t addr) {
  I2cBus* b = settled_bus_at(bus);
  return b != nullptr ? b->device_at<Eeprom24c02>(addr) : nullptr;
}

SIM_I2cEventKind kind_of(I2cLogEvent::Kind k) {
  switch (k) {
    case I2cLogEvent::Kind::Start:
      return SIMI2C_START;
    case I2cLogEvent::Kind::Restart:
      return SIMI2C_RESTART;
    case I2cLogEvent::Kind::Address:
      return SIMI2C_ADDRESS;
    case I2cLogEvent::Kind::Data:
      return SIMI2C_DATA;
    case I2cLogEvent::Kind::Stop:
      return SIMI2C_STOP;
  }
  return SIMI2C_STOP;
}

}  // namespace

SIM_API bool simi2c_AttachSRF08(int bus, uint8_t addr) {
  return attach_device<Srf08>(bus, addr, Srf08::Model::Srf08);
}
SIM_API bool simi2c_AttachSRF10(int bus, uint8_t addr) {
  return attach_device<Srf08>(bus, addr, Srf08::Model::Srf10);
}

SIM_API bool simi2c_SetRangerDistance(int bus, uint8_t addr, uint32_t mm) {
  I2cBus* b = settled_bus_at(bus);
  auto* r = b != nullptr ? b->device_at<Srf08>(addr) : nullptr;
  if (r == nullptr) return false;
  r->set_distance(mm);
  return true;
}

SIM_API bool simi2c_AttachEEPROM(int bus, uint8_t addr) {
  return attach_device<Eeprom24c02>(bus, addr);
}

SIM_API bool simi2c_EepromPeek(int bus, uint8_t addr, uint8_t offset, uint8_t* value) {
  auto* e = eeprom_at(bus, addr);
  if (e == nullptr || value == nullptr) return false;
  *value = e->peek(offset);
  return true;
}

SIM_API bool simi2c_EepromPoke(int bus, uint8_t addr, uint8_t offset, uint8_t value) {
  auto* e = eeprom_at(bus, addr);
  if (e == nullptr) return false;
  e->poke(offset, value);
  return true;
}

SIM_API bool simi2c_RemoteWrite(int bus, uint8_t addr, const uint8_t* data, size_t n) {
  if (addr > kMaxAddress || (data == nullptr && n != 0)) return false;
  auto* r = remote_at(bus, true);
  if (r == nullptr) return false;
  std::vector<uint8_t> bytes;
  if (n != 0) bytes.assign(data, data + n);
  return r->begin_write(addr, std::move(bytes));
}

SIM_API bool simi2c_RemoteRead(int bus, uint8_t addr, size_t n) {
  // A read of nothing would leave the remote master waiting to answer a byte with SDA
  // held: there is no such exchange on a real bus.
  if (addr > kMaxAddress || n == 0) return false;
  auto* r = remote_at(bus, true);
  return r != nullptr && r->begin_read(addr, n);
}

SIM_API bool simi2c_RemoteDone(int bus) {
  auto* r = remote_at(bus, false);
  return bus_at(bus) != nullptr && (r == nullptr || r->done());
}

SIM_API size_t simi2c_RemoteReceived(int bus, uint8_t* out, size_t max) {
  auto* r = remote_at(bus, false);
  if (r == nullptr) return 0;
  const auto& got = r->received();
  for (size_t i = 0; i < got.size() && i < max && out != nullptr; ++i) out[i] = got[i];
  return got.size();
}

SIM_API bool simi2c_SetFault(int module, int fault) {
  auto* c = controller_at(module);
  if (c == nullptr || fault < SIMI2C_FAULT_NONE || fault > SIMI2C_FAULT_STOP_STUCK) return false;
  settled_bus_at(module);  // a fault applies from now, not to a byte that fell due before
  c->set_fault(static_cast<I2cFault>(fault));
  return true;
}

SIM_API void simi2c_LogClear(int bus) {
  if (auto* b = settled_bus_at(bus)) b->clear_log();
}

SIM_API size_t simi2c_LogCount(int bus) {
  auto* b = settled_bus_at(bus);
  return b != nullptr ? b->log.size() : 0;
}

SIM_API bool simi2c_LogGet(int bus, size_t index, SIM_I2cEvent* out) {
  auto* b = settled_bus_at(bus);
  if (b == nullptr || out == nullptr || index >= b->log.size()) return false;
  const auto& e = b->log[index];
  *out = SIM_I2cEvent{e.time, kind_of(e.kind), e.value, e.ack};
  return true;
}
