// SPDX-License-Identifier: MIT
// Direct reads and writes of the simulated bridges and ports, for setting a scene up
// before a call and checking what the call left behind; and the port accesses the
// library made while the port log was on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "simboard.h"

namespace tarnix::test {

inline constexpr uint32_t kNorthBridge = 0x80000000u;  // bus 0, device 0, function 0
inline constexpr uint32_t kSouthBridge = 0x80003800u;  // bus 0, device 7, function 0

inline uint32_t nb_peek(uint8_t reg) {
  return simpci_Peek(kNorthBridge + reg, 4);
}
inline void nb_poke(uint8_t reg, uint32_t v) {
  simpci_Poke(kNorthBridge + reg, 4, v);
}
inline uint32_t sb_peek(uint8_t reg) {
  return simpci_Peek(kSouthBridge + reg, 4);
}
inline void sb_poke(uint8_t reg, uint32_t v) {
  simpci_Poke(kSouthBridge + reg, 4, v);
}
inline uint8_t port_peek(uint16_t port) {
  return static_cast<uint8_t>(simport_Peek(port, 1));
}
inline void port_poke(uint16_t port, uint8_t v) {
  simport_Poke(port, 1, v);
}

// The port accesses since the log was last cleared.
inline std::vector<SIM_PortAccess> port_log() {
  std::vector<SIM_PortAccess> out(simport_LogCount());
  for (size_t n = 0; n < out.size(); ++n) simport_LogGet(n, &out[n]);
  return out;
}

// Every port access of the program while `body` runs (the log is on for `body` only).
template <typename Body>
std::vector<SIM_PortAccess> accesses_during(Body body) {
  simport_LogClear();
  simport_LogEnable(true);
  body();
  simport_LogEnable(false);
  return port_log();
}

// The writes among `log`.
inline std::vector<SIM_PortAccess> writes_of(const std::vector<SIM_PortAccess>& log) {
  std::vector<SIM_PortAccess> out;
  for (const SIM_PortAccess& a : log)
    if (a.write) out.push_back(a);
  return out;
}

}  // namespace tarnix::test
