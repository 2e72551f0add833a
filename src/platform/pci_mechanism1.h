// SPDX-License-Identifier: MIT
// PCI configuration mechanism #1 over the address port 0xCF8 and the data port 0xCFC,
// for platforms whose configuration cycles are plain port cycles (the simulated board,
// a DOS-style build). `Ports` supplies doubleword port access.
#pragma once

#include <cstdint>

namespace tarnix::platform {

template <class Ports>
struct PciMechanism1 {
  static constexpr uint16_t kAddressPort = 0xCF8;
  static constexpr uint16_t kDataPort = 0xCFC;

  static uint32_t read(uint32_t addr) {
    Ports::out32(kAddressPort, addr);
    return Ports::in32(kDataPort);
  }

  // A partial write reads the doubleword and writes it back changed, with one address
  // cycle for both: the address port still selects the register.
  static void write(uint32_t addr, uint32_t value, uint32_t mask) {
    Ports::out32(kAddressPort, addr);
    if (mask != 0xFFFFFFFFu) value = (Ports::in32(kDataPort) & ~mask) | (value & mask);
    Ports::out32(kDataPort, value);
  }
};

}  // namespace tarnix::platform
