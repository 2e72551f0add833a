// SPDX-License-Identifier: MIT
#include "pci.h"

#include <utility>

namespace tarnix::sim {

namespace {
// Data accesses go through state left by an earlier one: a doubleword write to the address port
// latches an address, which then picks the function and doubleword for each data access until it
// is replaced. Program writes reach the space byte by byte through the write masks, while set()
// goes round them; both tell the listeners, which run before the write returns.
constexpr uint32_t kEnable = 0x80000000u;
constexpr uint32_t kFunctionBits = 0x00FFFF00u;
constexpr uint32_t kRegisterBits = 0x000000FCu;
}  // namespace

uint32_t ConfigSpace::read32(uint8_t idx) const {
  uint32_t v = 0;
  for (unsigned i = 0; i < 4; ++i) v |= uint32_t{bytes_[static_cast<uint8_t>(idx + i)]} << (8 * i);
  return v;
}

bool ConfigSpace::write8(uint8_t idx, uint8_t value) {
  uint8_t mask = writable_[idx];
  // XOR finds the bits that would change, and ~mask keeps the read-only ones. With 0x12 stored,
  // mask 0x0F and value 0x35, the result is false and the byte becomes 0x15.
  bool honoured = ((value ^ bytes_[idx]) & ~mask) == 0;
  uint8_t v = static_cast<uint8_t>((bytes_[idx] & ~mask) | (value & mask));
  if (v != bytes_[idx]) {
    bytes_[idx] = v;
    notify(idx);
  }
  return honoured;
}

void ConfigSpace::set(uint8_t idx, unsigned width, uint32_t value) {
  for (unsigned i = 0; i < width; ++i) {
    auto at = static_cast<uint8_t>(idx + i);
    bytes_[at] = static_cast<uint8_t>(value >> (8 * i));
    // Listeners run after each byte, even an unchanged one, so during a wide set they can see a
    // field whose upper bytes are still old.
    notify(at);
  }
}

void ConfigSpace::set_read_only(uint8_t idx, unsigned width) {
  for (unsigned i = 0; i < width; ++i) writable_[static_cast<uint8_t>(idx + i)] = 0;
}

int ConfigSpace::subscribe(Listener fn) {
  listeners_.emplace_back(next_token_, std::move(fn));
  return next_token_++;
}

void ConfigSpace::unsubscribe(int token) {
  std::erase_if(listeners_, [token](const auto& l) { return l.first == token; });
}

void ConfigSpace::notify(uint8_t idx) {
  // A listener must not subscribe or unsubscribe from inside its call, since that alters the
  // vector being walked.
  for (auto& l : listeners_) l.second(idx);
}

PciHost::PciHost(PortBus& bus) {
  bus.map(kAddressPort, 4, this);
  bus.map(kDataPort, 4, this);
}

void PciHost::add_function(unsigned bus, unsigned device, unsigned function, ConfigSpace* space) {
  // Same layout as the address register: bus 0, device 31, function 0 gives 0xF800, which address
  // 0x8000F840 also masks to. The space is not owned and must outlive its use here.
  uint32_t key = (bus & 0xFF) << 16 | (device & 0x1F) << 11 | (function & 0x7) << 8;
  functions_[key] = space;
}

ConfigSpace* PciHost::function_at(uint32_t addr) const {
  auto it = functions_.find(addr & kFunctionBits);
  return it == functions_.end() ? nullptr : it->second;
}

void PciHost::dropped(const char* what, uint16_t port, unsigned width) {
  if (guest_ != nullptr)
    guest_->report("pci: %s (%u-byte access at %#06x, address %#010x)", what, width, port,
                   address_);
}

uint32_t PciHost::port_read(uint16_t port, unsigned width) {
  if (port < kDataPort) {
    // Only a doubleword access reaches the address register.
    if (port == kAddressPort && width == 4) return address_;
    dropped("narrow access to the address register", port, width);
    return 0xFFFFFFFFu;
  }
  unsigned offset = port - kDataPort;
  if ((address_ & kEnable) == 0) dropped("data read with the enable bit clear", port, width);
  ConfigSpace* f = (address_ & kEnable) ? function_at(address_) : nullptr;
  // Width 4 is handled apart because shifting a 32-bit value by 32 is undefined.
  uint32_t mask = width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
  if (f == nullptr) return mask;
  auto reg = static_cast<uint8_t>(address_ & kRegisterBits);
  return (f->read32(reg) >> (8 * offset)) & mask;
}

void PciHost::port_write(uint16_t port, unsigned width, uint32_t value) {
  if (port < kDataPort) {
    if (port == kAddressPort && width == 4)
      address_ = value;
    else
      dropped("narrow access to the address register", port, width);
    return;
  }
  unsigned offset = port - kDataPort;
  if ((address_ & kEnable) == 0) dropped("data write with the enable bit clear", port, width);
  ConfigSpace* f = (address_ & kEnable) ? function_at(address_) : nullptr;
  if (f == nullptr) return;
  auto reg = static_cast<uint8_t>(address_ & kRegisterBits);
  bool honoured = true;
  // A refused byte does not stop the later ones from being written.
  for (unsigned i = 0; i < width && offset + i < 4; ++i)
    honoured &=
        f->write8(static_cast<uint8_t>(reg + offset + i), static_cast<uint8_t>(value >> (8 * i)));
  if (!honoured) dropped("write tries to change read-only bits", port, width);
}

}  // namespace tarnix::sim
